#!/bin/sh
# Writes the generated scenes the committed wound segmenter was trained and measured on.
# Usage: make_training_scenes.sh PATH/TO/vardeen-make-scenes OUT_DIR
# Seeds 5001-5201 train, 7001-7003 measure; both stay clear of the seeds the benchmarks and
# tests use, so those scenes remain unseen.
set -e
generator=$1
out=$2
if [ -z "$generator" ] || [ -z "$out" ]; then
    echo "usage: $0 VARDEEN_MAKE_SCENES OUT_DIR" >&2
    exit 2
fi
generate() {
    folder=$out/$1
    shift
    mkdir -p "$folder"
    "$generator" "$folder" "$@"
}

generate train/plain --count 30 --seed 5001 --size 1002x752
i=0
for condition in close-up drape black-padding colour-cast glare mixed-tissue surroundings dry-skin toes; do
    case $((i % 4)) in
    0) size=1002x752 ;;
    1) size=752x1002 ;;
    2) size=1600x1200 ;;
    *) size=800x600 ;;
    esac
    generate "train/$condition" --count 18 --seed $((5100 + i)) --size $size --wounds $((1 + i % 2)) \
        --conditions $condition
    i=$((i + 1))
done
generate train/wound-free --count 25 --seed 5201 --wounds 0 --size 1002x752 \
    --conditions close-up,drape,glare,surroundings,toes,dry-skin

generate holdout/plain --count 20 --seed 7001 --size 1002x752
generate holdout/conditions --count 20 --seed 7002 --size 1600x1200 \
    --conditions close-up,glare,colour-cast,surroundings,mixed-tissue
generate holdout/wound-free --count 20 --seed 7003 --wounds 0 --size 1002x752 \
    --conditions drape,toes,dry-skin,surroundings

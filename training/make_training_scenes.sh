#!/bin/sh
# Writes the generated scenes the committed wound segmenter was trained and measured on.
# Usage: make_training_scenes.sh PATH/TO/vardeen-make-scenes OUT_DIR
# Seeds 5001-5502 train, 7101-7104 tune the thresholds beside the validation photos and
# 7001-7004 measure; all stay clear of the seeds the benchmarks and tests use, so those
# scenes remain unseen.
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

generate train/plain --count 40 --seed 5001 --size 1002x752
i=0
for condition in close-up drape black-padding colour-cast glare mixed-tissue surroundings dry-skin toes; do
    case $((i % 4)) in
    0) size=1002x752 ;;
    1) size=752x1002 ;;
    2) size=1600x1200 ;;
    *) size=900x700 ;;
    esac
    generate "train/$condition" --count 20 --seed $((5100 + i)) --size $size --wounds $((1 + i % 2)) \
        --conditions $condition
    i=$((i + 1))
done
# The clinical mixes a wound is hardest to find in: a close-up foot among its toes, glare on a
# padded close-up, a large wound under coloured light, wounds beside blood and gauze.
generate train/close-up-toes --count 30 --seed 5301 --size 800x800 --conditions close-up,toes,mixed-tissue
generate train/close-up-glare --count 30 --seed 5302 --size 900x700 --conditions close-up,glare,black-padding
generate train/close-up-cast --count 30 --seed 5303 --size 900x700 --conditions close-up,colour-cast
generate train/dry-surroundings --count 30 --seed 5304 --size 900x700 --conditions dry-skin,surroundings,mixed-tissue
generate train/every --count 30 --seed 5305 --size 1002x752 --wounds 2 \
    --conditions close-up,drape,black-padding,colour-cast,glare,mixed-tissue,surroundings,dry-skin,toes
# Small wounds: two on each large photo of a whole limb, so that many cover well under 1 % of
# the frame, plain and beside drops of blood on dry skin.
generate train/small-wounds --count 40 --seed 5501 --size 1600x1200 --wounds 2
generate train/small-wounds-surroundings --count 30 --seed 5502 --size 1600x1200 --wounds 2 \
    --conditions surroundings,dry-skin
# Wound-free limbs under the same conditions, where a drop of blood, gauze, a drape, a toe
# cleft or glare must not become a wound.
generate train/wound-free --count 30 --seed 5201 --wounds 0 --size 1002x752 \
    --conditions close-up,drape,glare,surroundings,toes,dry-skin
generate train/wound-free-plain --count 20 --seed 5401 --wounds 0 --size 1002x752
generate train/wound-free-toes --count 25 --seed 5402 --wounds 0 --size 900x700 --conditions close-up,toes
generate train/wound-free-cast --count 25 --seed 5403 --wounds 0 --size 900x700 --conditions close-up,dry-skin,colour-cast
generate train/wound-free-drape --count 25 --seed 5404 --wounds 0 --size 900x700 --conditions drape,glare,black-padding
generate train/wound-free-surroundings --count 50 --seed 5405 --wounds 0 --size 900x700 --conditions surroundings
generate train/wound-free-every --count 30 --seed 5406 --wounds 0 --size 900x700 \
    --conditions close-up,drape,black-padding,colour-cast,glare,mixed-tissue,surroundings,dry-skin,toes

generate validation/wounds-conditions --count 30 --seed 7101 --size 900x700 \
    --conditions close-up,toes,mixed-tissue,glare,black-padding,colour-cast
generate validation/wounds-plain --count 30 --seed 7102 --size 1002x752
generate validation/wound-free-every --count 30 --seed 7103 --wounds 0 --size 900x700 \
    --conditions close-up,drape,black-padding,colour-cast,glare,mixed-tissue,surroundings,dry-skin,toes
generate validation/wound-free-surroundings --count 30 --seed 7104 --wounds 0 --size 900x700 \
    --conditions surroundings

generate holdout/plain --count 20 --seed 7001 --size 1002x752
generate holdout/conditions --count 20 --seed 7002 --size 1600x1200 \
    --conditions close-up,glare,colour-cast,surroundings,mixed-tissue
generate holdout/wound-free --count 20 --seed 7003 --wounds 0 --size 1002x752 \
    --conditions drape,toes,dry-skin,surroundings
generate holdout/wound-free-surroundings --count 20 --seed 7004 --wounds 0 --size 900x700 \
    --conditions surroundings

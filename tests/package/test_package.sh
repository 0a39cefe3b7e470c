#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a temporary root and
# checks that the files land where the applications menu, the icon theme and man look,
# that the package names its library dependencies and the report's fonts, that the wound
# segmenter, its licence and the changelog are where the service and Debian look, that
# lintian finds no error, and that the installed programs run.
#   test_package.sh BUILD_DIR VERSION APP_ID
set -euo pipefail
build="$1" version="$2" app_id="$3"
repo="$(cd "$(dirname "$0")/../.." && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack did not make the package"; }
deb="$work/out/vardeen_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(ls "$work/out")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vardeen ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "architecture $(field Architecture)"
depends="$(field Depends)"
# Computed from the programs' libraries, so each library family the programs link shows.
for library in libc6 libqt5widgets5 libqt5network5 libexiv2 libopencv-imgcodecs libopencv-dnn \
    libsqlite3 libsodium libjpeg62-turbo libpng16-16; do
    [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
# The fonts the visit report prints patients' names in.
for font in fonts-dejavu-core fonts-noto-core fonts-noto-cjk fonts-symbola; do
    [[ $depends == *"$font"* ]] || fail "Depends lacks $font: $depends"
done

root="$work/root"
dpkg -x "$deb" "$root"
for path in usr/bin/vardeen usr/bin/vardeen-service usr/bin/vardeen-results; do
    [ -x "$root/$path" ] || fail "$path is not installed as a program"
    ! readelf -d "$root/$path" | grep -qE 'RPATH|RUNPATH' || fail "$path keeps a build path"
done
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
for path in "$desktop" "$metainfo" "$root/usr/share/man/man1/vardeen-service.1.gz" \
    "$root/usr/share/man/man1/vardeen-results.1.gz"; do
    [ -f "$path" ] || fail "${path#"$root"/} is missing"
done

# The menu entry starts a program that is installed and shows an icon of the theme.
exec_line="$(sed -n 's/^Exec=//p' "$desktop")"
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "the menu entry starts $exec_line, not installed"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
[ -f "$root/usr/share/icons/hicolor/128x128/apps/$icon.png" ] || fail "no hicolor icon $icon"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $app_id.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo lacks release $version"

# The service looks for the network in ../share/vardeen beside its own folder.
model="$root/usr/bin/../share/vardeen/wound-segmenter.onnx"
cmp -s "$model" "$repo/model/wound-segmenter.onnx" ||
    fail "usr/share/vardeen/wound-segmenter.onnx is not the repository's model"
cmp -s "$model.manifest.json" "$repo/model/wound-segmenter.onnx.manifest.json" ||
    fail "usr/share/vardeen/wound-segmenter.onnx.manifest.json is not the repository's manifest"
doc="$root/usr/share/doc/vardeen"
grep -qxF 'Files: usr/share/vardeen/wound-segmenter.onnx' "$doc/copyright" ||
    fail "the copyright file has no stanza for the model"
[ -f "$doc/MODEL_CARD.md" ] || fail "usr/share/doc/vardeen/MODEL_CARD.md is missing"
newest="$(zcat "$doc/changelog.gz" | sed -n 1p)" ||
    fail "usr/share/doc/vardeen/changelog.gz is missing or not gzip"
[[ $newest == "vardeen ($version) "* ]] || fail "the changelog starts with '$newest'"

# Lintian ends with a failure on any error it reports, or when it cannot check at all.
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
        fail "lintian: $(cat "$work/lintian.log")"
fi

for page in vardeen-service vardeen-results; do
    warnings="$(zcat "$root/usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1)"
    [ -z "$warnings" ] || fail "man page $page: $warnings"
done

# The installed programs run from the unpacked root, the client without a display.
for program in vardeen-results vardeen-service vardeen; do
    printed="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        "$root/usr/bin/$program" --version)" || fail "$program --version failed"
    [ "$printed" = "$program $version" ] || fail "$program --version printed '$printed'"
done
echo "package $(basename "$deb") checked"

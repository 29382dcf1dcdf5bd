#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree with cpack, then checks it as an
# operator gets it: the files it holds and nothing else with their modes, its control fields and
# Qt 6 dependencies, lintian's verdict, the manual pages, copyright file and changelog, the
# desktop entries and metainfo by their validators, the udev rule's place in the rule order, and,
# unpacked into a scratch root, the programs answering --version, the demo's manual page naming
# every option of its --help, and the window and the demo showing the logo from the installed
# data directory (a copy of the window's program without the data shows the placeholder).
# Usage: check_package.sh BUILD_DIR PROJECT_VERSION
set -euo pipefail
export LC_ALL=C

build_dir=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  command -v "$1" >/dev/null || fail "$1 is missing (Debian package $2)"
}
need cpack cmake
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need xvfb-run xvfb
need xauth xauth
need xdotool xdotool
need import imagemagick
need desktop-file-validate desktop-file-utils
need appstreamcli appstream
need lintian lintian
need groff groff-base
need man man-db

source_dir=$(cd "$here/../.." && pwd)

# The installed programs, each with its manual page.
programs=(torvik-config torvikctl torvik-config-demo torvik-station)
app_id=org.torvik.TorvikConfig
demo_id=${app_id}Demo
station_id=${app_id}Station
rule=70-torvik-config.rules

echo "== cpack"
cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
arch=$(dpkg --print-architecture)
deb="$work/out/torvik-config_${version}_${arch}.deb"
[ -f "$deb" ] || { ls -l "$work/out" >&2; fail "no $(basename "$deb")"; }

echo "== files"
expected_files="./usr/bin/torvik-config
./usr/bin/torvik-config-demo
./usr/bin/torvik-station
./usr/bin/torvikctl
./usr/lib/udev/rules.d/$rule
./usr/share/applications/$app_id.desktop
./usr/share/applications/$demo_id.desktop
./usr/share/applications/$station_id.desktop
./usr/share/bash-completion/completions/torvikctl
./usr/share/doc/torvik-config/changelog.gz
./usr/share/doc/torvik-config/copyright
./usr/share/doc/torvik-config/settings-file.schema.json
./usr/share/doc/torvik-config/torvikctl-output.schema.json
./usr/share/icons/hicolor/256x256/apps/$app_id.png
./usr/share/icons/hicolor/scalable/apps/$app_id.svg
./usr/share/man/man1/torvik-config-demo.1.gz
./usr/share/man/man1/torvik-config.1.gz
./usr/share/man/man1/torvik-station.1.gz
./usr/share/man/man1/torvikctl.1.gz
./usr/share/metainfo/$app_id.metainfo.xml
./usr/share/torvik-config/torvik_logo.png"
actual_files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t --verbose | awk '$1 !~ /^d/ { print $6 }' | sort)
[ "$actual_files" = "$expected_files" ] \
  || fail "the package holds other files than expected:
$(diff <(echo "$expected_files") <(echo "$actual_files") || true)"
dpkg-deb --fsys-tarfile "$deb" | tar -t --verbose | awk '{ print $1, $2, $6 }' >"$work/modes"
# Programs 0755, every other file 0644, directories 0755.
wrong_modes=$(awk '{
  want = $1 ~ /^d/ ? "drwxr-xr-x" : $3 ~ /^\.\/usr\/bin\// ? "-rwxr-xr-x" : "-rw-r--r--"
  if ($1 != want) print $3 ": " $1 ", not " want
}' "$work/modes")
[ -z "$wrong_modes" ] || fail "modes:
$wrong_modes"
if awk '$2 != "root/root"' "$work/modes" | grep -q .; then
  fail "files not owned by root: $(awk '$2 != "root/root"' "$work/modes")"
fi

echo "== control"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = torvik-config ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), project version $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
for library in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libqt6printsupport6 \
  libqt6svg6 libqt6multimedia6 libc6 libstdc++6; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] \
    || fail "Depends does not name $library: $depends"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t --verbose | grep -q -- '-rwxr-xr-x .* \./postinst$' \
  || fail "no executable postinst"

echo "== lintian"
if ! lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log" >&2
  fail "lintian reports errors or warnings"
fi
grep -v 'running with root privileges' "$work/lintian.log" || true

echo "== unpacked"
root="$work/root"
dpkg-deb -x "$deb" "$root"
for program in "${programs[@]}"; do
  answer=$("$root/usr/bin/$program" --version) || fail "$program --version failed"
  [ "$answer" = "$program $version" ] || fail "$program --version: $answer"
done

# gzip -9n: the most compression and no name or time in the header, so a rebuild is identical.
max_gzipped() { gzip -dc "$1" | gzip -9n | cmp -s - "$1"; }

echo "== manual pages"
for page in "${programs[@]}"; do
  gz="$root/usr/share/man/man1/$page.1.gz"
  max_gzipped "$gz" || fail "$page.1.gz is not compressed with gzip -9n"
  warnings=$(gzip -dc "$gz" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page.1: $warnings"
  text=$(MANWIDTH=80 MANPAGER=cat man -l "$gz" 2>&1)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' FILES 'SEE ALSO'; do
    grep -qx "$section" <<<"$text" || fail "$page.1 has no section $section"
  done
  grep -q "^torvik-config $version " <<<"$(tail -n 1 <<<"$text")" \
    || fail "$page.1 is not the page of version $version: $(tail -n 1 <<<"$text")"
done
# The demo's options are the simulator's, which grow with it: its page must name each one.
demo_page=$(MANWIDTH=200 MANPAGER=cat man -l "$root/usr/share/man/man1/torvik-config-demo.1.gz")
demo_options=$("$root/usr/bin/torvik-config-demo" --help | grep -oE '^ +(-[a-z], )?--[a-z-]+' \
  | grep -oE -- '--[a-z-]+')
[ -n "$demo_options" ] || fail "torvik-config-demo --help lists no options"
for option in $demo_options; do
  grep -qE -- "(^|[ ,])$option( |,|$)" <<<"$demo_page" \
    || fail "torvik-config-demo.1 does not describe $option"
done

echo "== bash completion"
# Loaded by name as bash-completion does, it completes torvikctl's commands.
completion="$root/usr/share/bash-completion/completions/torvikctl"
offered=$(bash -c 'source "$1" && complete -p torvikctl >&2 && COMP_WORDS=(torvikctl ve) \
  && COMP_CWORD=1 && _torvikctl && printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" 2>&1) \
  || fail "the bash completion does not load: $offered"
[ "$offered" = "complete -F _torvikctl torvikctl
verify" ] || fail "the bash completion for \"torvikctl ve\": $offered"

echo "== copyright and changelog"
doc="$root/usr/share/doc/torvik-config"
[ "$(head -n 1 "$doc/copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
  || fail "the copyright file is not in the machine-readable format"
# The stand-alone licence paragraph, unfolded, is LICENSE's text after its copyright line.
license_text=$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")
[ -n "$license_text" ] || fail "LICENSE has no MIT permission text"
license_paragraph=$(awk '
  /^$/ { in_license = 0; starts = 1; next }
  starts && /^License: Expat$/ { in_license = 1; starts = 0; next }
  { starts = 0 }
  in_license { line = substr($0, 2); print (line == "." ? "" : line) }' "$doc/copyright")
[ "$license_paragraph" = "$license_text" ] || fail "the copyright file's Expat text is not LICENSE's:
$(diff <(echo "$license_paragraph") <(echo "$license_text") || true)"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$doc/copyright" \
  || fail "the copyright file does not name LICENSE's holders"
max_gzipped "$doc/changelog.gz" || fail "changelog.gz is not compressed with gzip -9n"
changes() { gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S "$1"; }
[ "$(changes Source)" = torvik-config ] || fail "changelog of $(changes Source)"
[ "$(changes Version)" = "$version" ] || fail "the changelog's last entry is $(changes Version)"

echo "== desktop entries and metainfo"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" \
  || fail "appstreamcli validate"
desktop_value() { sed -n "s/^$2=//p" "$root/usr/share/applications/$1.desktop"; }
for id in "$app_id" "$demo_id" "$station_id"; do
  desktop-file-validate "$root/usr/share/applications/$id.desktop" \
    || fail "desktop-file-validate $id.desktop"
  exec_program=$(desktop_value "$id" Exec | cut -d' ' -f1)
  [ -x "$root/usr/bin/$exec_program" ] \
    || fail "$id.desktop: Exec=$(desktop_value "$id" Exec) is not in /usr/bin"
  [ "$(desktop_value "$id" Icon)" = "$app_id" ] || fail "$id.desktop: Icon=$(desktop_value "$id" Icon)"
  # The program names its entry (QGuiApplication::setDesktopFileName) for Wayland to match.
  # A QStringLiteral is kept as UTF-16.
  grep -qaP "$(printf '%s' "$id" | sed 's/./&\\x00/g')" "$root/usr/bin/$exec_program" \
    || fail "$exec_program does not name $id"
done
[ "$(desktop_value "$station_id" MimeType)" = "application/json;" ] \
  || fail "$station_id.desktop: MimeType=$(desktop_value "$station_id" MimeType)"
[ "$(desktop_value "$app_id" Exec)" = torvik-config ] || fail "$app_id.desktop starts another program"
[ "$(desktop_value "$demo_id" Exec)" = torvik-config-demo ] || fail "$demo_id.desktop starts another program"
[ "$(desktop_value "$demo_id" Name)" = "TORVIK 2 Configuration (Demo)" ] \
  || fail "$demo_id.desktop: Name=$(desktop_value "$demo_id" Name)"
# The station opens a file given by the file manager.
[ "$(desktop_value "$station_id" Exec)" = "torvik-station %f" ] \
  || fail "$station_id.desktop: Exec=$(desktop_value "$station_id" Exec)"
[ "$(desktop_value "$station_id" Name)" = "TORVIK 2 Station" ] \
  || fail "$station_id.desktop: Name=$(desktop_value "$station_id" Name)"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
  "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "the metainfo launches another desktop id"

echo "== udev rule"
# uaccess must be tagged before 71-seat.rules and 73-seat-late.rules act on it, and ModemManager
# reads its ignore mark in 77-mm-*.rules; udev orders all rule files by name.
for later in 71-seat.rules 73-seat-late.rules 77-mm-usb-device-blacklist.rules; do
  [[ "$rule" < "$later" ]] || fail "$rule does not sort before $later"
done
rule_text=$(grep -v '^#' "$root/usr/lib/udev/rules.d/$rule")
for part in 'SUBSYSTEM!="tty"' 'ATTRS{product}=="*USBTORVIK2*|*RP2040*"' 'TAG+="uaccess"' \
  'ENV{ID_MM_DEVICE_IGNORE}="1"'; do
  [[ "$rule_text" == *"$part"* ]] || fail "the udev rule lacks $part"
done

echo "== the installed window and demo show the logo"
# The fraction of an area of a window picture in one colour.
colour_share() {
  local picture=$1 area=$2 colour=$3
  convert "$picture" -crop "$area" +repage -fuzz 4% -fill black +opaque "$colour" \
    -fill white -opaque "$colour" -colorspace gray -format '%[fx:mean]\n' info:
}
banner=620x20+0+0
logo_area=620x280+0+20
grab() {
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$here/grab_window.sh" "$@" \
    || fail "no window from $1"
}
mkdir -p "$work/bare" "$work/cwd"
mkdir -m 700 "$work/xdg-runtime"
export XDG_RUNTIME_DIR="$work/xdg-runtime"
cp "$root/usr/bin/torvik-config" "$work/bare/"
cd "$work/cwd"
grab "$root/usr/bin/torvik-config" "$work/installed.png"
grab "$work/bare/torvik-config" "$work/bare.png"
# The demo starts its simulated box before its window: a window means the box runs too.
grab "$root/usr/bin/torvik-config-demo" "$work/demo.png"
# The station's window, its own program: it opens and is painted.
grab "$root/usr/bin/torvik-station" "$work/station.png" "TORVIK 2 Station"
# The red banner shows that the window has been painted; then the logo area tells the logo
# (its badge and its green) from the placeholder.
installed_banner=$(colour_share "$work/installed.png" $banner '#aa0000')
installed_badge=$(colour_share "$work/installed.png" $logo_area '#1d2330')
installed_green=$(colour_share "$work/installed.png" $logo_area '#27ae60')
bare_banner=$(colour_share "$work/bare.png" $banner '#aa0000')
bare_badge=$(colour_share "$work/bare.png" $logo_area '#1d2330')
bare_green=$(colour_share "$work/bare.png" $logo_area '#27ae60')
demo_banner=$(colour_share "$work/demo.png" $banner '#aa0000')
demo_badge=$(colour_share "$work/demo.png" $logo_area '#1d2330')
demo_green=$(colour_share "$work/demo.png" $logo_area '#27ae60')
echo "banner red: installed $installed_banner, without data $bare_banner, demo $demo_banner"
echo "logo badge colour: installed $installed_badge, without data $bare_badge, demo $demo_badge"
echo "logo green: installed $installed_green, without data $bare_green, demo $demo_green"
awk -v r1="$installed_banner" -v r2="$bare_banner" -v r3="$demo_banner" \
  'BEGIN { exit !(r1 > 0.5 && r2 > 0.5 && r3 > 0.5) }' || fail "a window was not painted"
awk -v b="$bare_badge" -v g="$bare_green" 'BEGIN { exit !(b < 0.01 && g < 0.001) }' \
  || fail "the program without its data directory shows logo colours, not the placeholder"
awk -v b="$installed_badge" -v g="$installed_green" 'BEGIN { exit !(b > 0.10 && g > 0.002) }' \
  || fail "the installed program does not show the logo"
awk -v b="$demo_badge" -v g="$demo_green" 'BEGIN { exit !(b > 0.10 && g > 0.002) }' \
  || fail "the installed demo does not show the logo"
echo "PASS"

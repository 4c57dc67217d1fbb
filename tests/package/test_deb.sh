#!/usr/bin/env bash
# Makes the Debian package of a build folder with cpack, installs it on this machine with
# dpkg -i, uses the installed programs and files (the version, a scan of a demo volume, the
# menu entry and the AppStream record through their validators, the polkit action, icons,
# manual pages, completions), removes it with dpkg -r and checks that none of its files is
# left. Needs root and a machine without vantrel installed; skipped (exit 77) otherwise.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BUILD_DIR SOURCE_DIR" >&2
  exit 2
fi
BUILD="$1"
SOURCE="$2"

if ((EUID != 0)); then
  echo "skipped: installing a package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -q "install ok installed"; then
  echo "skipped: a vantrel package is installed on this machine already and would be replaced"
  exit 77
fi

WORK="$(mktemp -d)"
installed=0
cleanup() {
  if ((installed)); then dpkg -r vantrel >/dev/null 2>&1 || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/package" >"$WORK/cpack.log" 2>&1 ||
  { cat "$WORK/cpack.log" >&2; fail "cpack could not make the package"; }
deb="$(ls "$WORK"/package/*.deb)"
echo "package: $(basename "$deb")"

# The library dependencies come from dpkg-shlibdeps: the C library and libblkid at least.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
[[ "$depends" == *libc6* && "$depends" == *libblkid1* ]] || fail "Depends lacks the shared libraries"

# The files of the package (not its folders), as installed paths.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|p' | grep -v '/$' >"$WORK/files"

dpkg -i "$deb" >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log" >&2; fail "dpkg -i"; }
installed=1

version="$(/usr/bin/vantrel-cli --version)"
[[ "$version" == "vantrel-cli "* ]] || fail "vantrel-cli --version said: $version"
echo "$version"

"$SOURCE/scripts/unpack-demo-volumes.sh" "$WORK/demo" >/dev/null
found="$(/usr/bin/vantrel-cli --quiet scan --format csv "$WORK/demo/demo-fat16.img" | tail -n +2 | wc -l)"
((found > 0)) || fail "the installed vantrel-cli found no deleted file on the demo volume"
echo "installed vantrel-cli found $found deleted files on the demo FAT16 volume"

for file in /usr/share/man/man1/vantrel-cli.1 \
  /usr/share/bash-completion/completions/vantrel-cli \
  /usr/share/zsh/vendor-completions/_vantrel-cli; do
  [[ -f "$file" ]] || fail "missing $file"
done
bash -n /usr/share/bash-completion/completions/vantrel-cli || fail "bash completion"

if grep -qx /usr/bin/vantrel "$WORK/files"; then
  /usr/bin/vantrel --version >/dev/null || fail "vantrel --version"
  desktop-file-validate /usr/share/applications/org.vantrel.Vantrel.desktop ||
    fail "desktop-file-validate"
  appstreamcli validate --no-net /usr/share/metainfo/org.vantrel.Vantrel.metainfo.xml ||
    fail "appstreamcli validate"
  policy=/usr/share/polkit-1/actions/org.vantrel.vantrel.policy
  grep -q 'org.freedesktop.policykit.exec.path">/usr/bin/vantrel<' "$policy" ||
    fail "the polkit action does not name /usr/bin/vantrel"
  for file in /usr/share/icons/hicolor/scalable/apps/org.vantrel.Vantrel.svg \
    /usr/share/icons/hicolor/48x48/apps/org.vantrel.Vantrel.png \
    /usr/share/icons/hicolor/256x256/apps/org.vantrel.Vantrel.png \
    /usr/share/man/man1/vantrel.1 /usr/share/vantrel/vt-help.html; do
    [[ -f "$file" ]] || fail "missing $file"
  done
  size="$(file -b /usr/share/icons/hicolor/48x48/apps/org.vantrel.Vantrel.png)"
  [[ "$size" == *"48 x 48"* ]] || fail "the 48x48 icon is $size"
fi

dpkg -r vantrel >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log" >&2; fail "dpkg -r"; }
installed=0
left=0
while read -r file; do
  if [[ -e "$file" ]]; then
    echo "left after dpkg -r: $file" >&2
    left=1
  fi
done <"$WORK/files"
((left == 0)) || fail "dpkg -r left files behind"
dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -q "install ok installed" &&
  fail "dpkg still lists vantrel as installed"
echo "installed, used and removed cleanly"

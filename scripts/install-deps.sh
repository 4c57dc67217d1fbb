#!/usr/bin/env bash
# Installs the Debian 12 packages Vantrel needs to build, test and run; only the missing ones.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev libblkid-dev libcurl4-openssl-dev libcli11-dev nlohmann-json3-dev libssl-dev
  libewf-dev libvhdi-dev libvmdk-dev libqcow-dev libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libjpeg62-turbo-dev
  # fuzzing and sanitizers; the format of the sources
  clang libclang-rt-14-dev clang-format
  # the window: flags and fonts for every script
  famfamfam-flag-png fonts-noto-core fonts-noto-cjk
  # test volumes, their oracles, and the test HTTP server
  dosfstools mtools ntfs-3g exfatprogs exfat-fuse fuse3 sleuthkit python3 xz-utils e2fsprogs mount util-linux
  ewf-tools qemu-utils fdisk
  # files of every carved format, made by their own tools; PhotoRec as the carving peer
  imagemagick ffmpeg zip sqlite3 gzip p7zip-full libtiff-tools qpdf testdisk flac libheif-examples
  webp pandoc libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  # benchmarks
  hyperfine time
  # installation and packaging: icons rendered from the SVG, the menu entry's and the AppStream
  # record's validators, the shared-library dependencies of the package, the restart with
  # administrator rights
  librsvg2-bin desktop-file-utils appstream dpkg-dev file pkexec
)

missing=()
for package in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  echo "All packages are present."
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=()
if ((EUID != 0)); then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

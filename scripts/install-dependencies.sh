#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail

# libgl-dev: the OpenGL types the CUDA runtime's OpenGL interop declares.
build_packages=(
    build-essential cmake ninja-build ccache pkg-config
    qtbase5-dev libqt5sql5-sqlite libqt5sql5-psql libqt5sql5-mysql
    libdcmtk-dev libopenjp2-7-dev libminizip-dev zlib1g-dev libssl-dev
    fonts-dejavu-core
    libgl-dev
)
# Test peers and references: database servers, DICOM tools and a PACS,
# sample DICOM files, a reference JPEG codec, the HTTP benches' load
# generator and yardstick server, and VTK (under Xvfb) and matplotlib as the
# volume benches' yardsticks.
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev faketime
    postgresql mariadb-server dcmtk orthanc python3-pydicom python3-numpy
    libturbojpeg0-dev unzip
    zip p7zip-full
    python3-websockets curl
    python3-scipy python3-pil python3-opencv libxml2-utils
    libarchive-tools poppler-utils ffmpeg
    wrk nginx-light
    python3-vtk9 xvfb python3-matplotlib
)

packages=("${build_packages[@]}")
if [[ "${1:-}" == "--with-tests" ]]; then
    packages+=("${test_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"

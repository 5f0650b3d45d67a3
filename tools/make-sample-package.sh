#!/usr/bin/env bash
# Builds the demo update package: a ZIP holding install/install.exe (the sample installer),
# install/package.ini and the files of the sample suite under install/suite/.
#
#   tools/make-sample-package.sh INSTALLER_PROGRAM OUTPUT_ZIP VERSION [EXIT_CODE]
#
# EXIT_CODE other than 0 makes a package whose installer fails with that code.
set -euo pipefail

if (($# < 3)); then
  echo "usage: $0 INSTALLER_PROGRAM OUTPUT_ZIP VERSION [EXIT_CODE]" >&2
  exit 2
fi
installer=$1
output=$2
version=$3
exit_code=${4:-0}

[ -x "$installer" ] || { echo "$0: $installer is not an executable program" >&2; exit 1; }
case "$output" in /*) ;; *) output=$PWD/$output ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/install/suite/data"
cp "$installer" "$work/install/install.exe"
chmod 755 "$work/install/install.exe"
printf '[Package]\r\nVersion=%s\r\nExitCode=%s\r\n' "$version" "$exit_code" > "$work/install/package.ini"
printf 'Orvane %s\nSample suite installed by the demo update package.\n' "$version" > "$work/install/suite/readme.txt"
printf '[Suite]\r\nVersion=%s\r\n' "$version" > "$work/install/suite/data/suite.ini"

mkdir -p "$(dirname "$output")"
rm -f "$output"
# zip lists each folder before its contents, so the updater creates folders first.
(cd "$work" && zip -q -r -X "$output" install)
echo "$output"

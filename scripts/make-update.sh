#!/usr/bin/env bash
# Publishes a release as an update: scripts/make-update.sh OLD.deb|OLD_TREE NEW_TREE OUTDIR BASE_URL
#
# OLD is the release users have (its package, or its installed tree); NEW_TREE is the new release's
# installed tree (DESTDIR=NEW_TREE cmake --install BUILD). A tree is a folder holding opt/halopoint, or
# that folder itself. Writes OUTDIR/manifest.json and OUTDIR/files/: serve OUTDIR at BASE_URL and point
# the program's updateURL at BASE_URL/manifest.json. Files the new release did not change keep their old
# version, so an update downloads only what differs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [[ $# -ne 4 ]]; then
  echo "usage: $0 OLD.deb|OLD_TREE NEW_TREE OUTDIR BASE_URL" >&2
  exit 2
fi
old=$1 new=$2 outdir=$3 base=$4

scratch=$(mktemp -d /tmp/halopoint-make-update.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

opt_of() {  # the opt/halopoint folder of a tree
  if [[ -d "$1/opt/halopoint" ]]; then echo "$1/opt/halopoint"
  elif [[ -f "$1/share/manifest.mac" ]]; then echo "$1"
  else echo "make-update: $1 holds no installed Halopoint (opt/halopoint/share/manifest.mac)" >&2; return 1
  fi
}

if [[ -f "$old" ]]; then
  dpkg-deb -x "$old" "$scratch/old"
  old="$scratch/old"
fi
old_opt=$(opt_of "$old")
new_opt=$(opt_of "$new")
case "$base" in
  http://*|https://*|file://*) ;;
  *) echo "make-update: BASE_URL must be an http, https or file URL: $base" >&2; exit 2 ;;
esac
mkdir -p "$outdir"
python3 "$here/manifest.py" update "$old_opt" "$new_opt" "$outdir" "$base"

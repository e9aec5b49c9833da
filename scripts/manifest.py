#!/usr/bin/env python3
"""The update manifests of an installed tree (/opt/halopoint or a staged copy of it).

  manifest.py installed OPT_DIR VERSION
      Writes OPT_DIR/share/manifest.mac: every file of the tree at VERSION (what `cmake --install` runs).
  manifest.py update OLD_OPT_DIR NEW_OPT_DIR OUTDIR BASE_URL
      Writes OUTDIR/manifest.json and OUTDIR/files/: the release in NEW_OPT_DIR as an update of the one in
      OLD_OPT_DIR (what scripts/make-update.sh runs).

A file keeps the version of the release that last changed it, so an update installs only what differs.
"""
import hashlib
import json
import os
import shutil
import sys

MANIFEST = "share/manifest.mac"
# Update rule 2: install new files, files whose version differs, and delete files no longer listed.
UPDATE_TYPE = 2

# Folders of the tree and their location codes, the most specific first.
LOCATIONS = [("share/app/", 4), ("share/", 5), ("updater/bin/", 2), ("updater/share/", 3), ("bin/", 1)]


def item_type(location):
    if location == 2:
        # The updater itself is replaced at once, during the check, so that the new updater installs the rest.
        return 2
    if location == 1:
        return 1  # the program: its backup is kept until the new copy is in place
    return 3


def release_number(version):
    parts = [int(p) for p in version.split(".")[:3]] + [0, 0, 0]
    return min(parts[0], 2000) * 1000000 + min(parts[1], 999) * 1000 + min(parts[2], 999)


def fail(message):
    sys.exit(f"manifest.py: {message}")


def scan(opt):
    """Every file of the tree as (location, name, path), in a stable order."""
    found = []
    names = {}
    for folder, dirs, files in os.walk(opt):
        dirs.sort()
        for file in sorted(files):
            path = os.path.join(folder, file)
            relative = os.path.relpath(path, opt)
            if relative == MANIFEST:
                continue
            if os.path.islink(path) or not os.path.isfile(path):
                fail(f"{relative}: only regular files can be updated")
            match = next(((prefix, code) for prefix, code in LOCATIONS if relative.startswith(prefix)), None)
            if match is None:
                fail(f"{relative}: no update location holds this folder")
            name = relative[len(match[0]):]
            # The update matches items by name alone, whatever their location.
            if name in names:
                fail(f"{relative}: the name {name} is also {names[name]}")
            names[name] = relative
            found.append((match[1], name, path))
    return found


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as out:
        json.dump(value, out, indent=1, ensure_ascii=False)
        out.write("\n")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def installed(opt, version):
    items = [{"name": name, "location": location, "type": item_type(location), "version": version,
              "size": os.path.getsize(path), "url": ""} for location, name, path in scan(opt)]
    write_json(os.path.join(opt, MANIFEST),
               {"type": UPDATE_TYPE, "version": release_number(version), "release": version, "items": items})


def load(opt):
    try:
        with open(os.path.join(opt, MANIFEST), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as error:
        fail(f"cannot read the manifest of {opt}: {error}")


def update(old_opt, new_opt, outdir, base_url):
    old = {item["name"]: item for item in load(old_opt)["items"]}
    new_release = load(new_opt).get("release")
    if not new_release:
        fail(f"{new_opt}: its manifest names no release")
    files = os.path.join(outdir, "files")
    os.makedirs(files, exist_ok=True)
    items = []
    changed = 0
    for location, name, path in scan(new_opt):
        before = old.get(name)
        old_path = os.path.join(old_opt, next(p for p, c in LOCATIONS if c == location), name)
        same = (before is not None and before["location"] == location and os.path.isfile(old_path)
                and os.path.getsize(old_path) == os.path.getsize(path) and digest(old_path) == digest(path))
        version = before["version"] if same else new_release
        changed += 0 if same else 1
        # Every file of the release is served, not only the changed ones: an installation several releases
        # behind needs some of the others. The work folder stores a download under the URL's last part,
        # which must therefore differ between the items of one update.
        served = hashlib.sha256(f"{location}/{name}".encode() + bytes.fromhex(digest(path))).hexdigest()[:16]
        served += "-" + os.path.basename(name)
        shutil.copyfile(path, os.path.join(files, served))
        items.append({"name": name, "location": location, "type": item_type(location), "version": version,
                      "size": os.path.getsize(path), "url": base_url.rstrip("/") + "/files/" + served})
    removed = sorted(set(old) - {item["name"] for item in items})
    write_json(os.path.join(outdir, "manifest.json"),
               {"type": UPDATE_TYPE, "version": release_number(new_release), "release": new_release, "items": items})
    print(f"{new_release}: {len(items)} files, {changed} changed or new, {len(removed)} removed"
          + (f" ({', '.join(removed)})" if removed else ""))


def main(argv):
    if len(argv) == 4 and argv[1] == "installed":
        installed(argv[2], argv[3])
    elif len(argv) == 6 and argv[1] == "update":
        update(argv[2], argv[3], argv[4], argv[5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)

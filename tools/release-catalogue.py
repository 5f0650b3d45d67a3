#!/usr/bin/env python3
"""Edits the bundled service's catalogue of releases (service/README.md, "Catalogue") for
tools/publish-package.sh: adds a release, halts, resumes or pulls one. Every line it does not
change stays as it was; the file is replaced whole (a service reading it sees the old or the new).

  release-catalogue.py add CATALOGUE --version V --file NAME --bytes N --md5 HEX
                       [--branch B] [--kind exe|rar] [--rollout N] [--ramp-days D] [--description TEXT]
  release-catalogue.py halt|resume|pull CATALOGUE --version V [--branch B]

ORVANE_PUBLISH_TIME (YYYY-MM-DDTHH:MM:SSZ) stands for the present time when set.
"""
import argparse
import calendar
import os
import re
import sys
import tempfile
import time

TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"


def fail(message):
    sys.exit("release-catalogue: " + message)


def parse_time(text):
    try:
        return calendar.timegm(time.strptime(text, TIME_FORMAT))
    except ValueError:
        fail("not a UTC time as YYYY-MM-DDTHH:MM:SSZ: " + text)


def format_time(seconds):
    return time.strftime(TIME_FORMAT, time.gmtime(seconds))


def now():
    given = os.environ.get("ORVANE_PUBLISH_TIME")
    return parse_time(given) if given else int(time.time())


def same_version(a, b):
    """Equal in the service's order of versions: digit runs by value, the rest byte by byte."""
    def pieces(v):
        return [("d", int(p)) if p.isdigit() else ("t", p) for p in re.findall(rb"[0-9]+|[^0-9]+", v.encode())]
    return pieces(a) == pieces(b)


class Block:
    """The lines of one release (or of the text before the first [release] line)."""

    def __init__(self, lines, header):
        self.lines = lines
        self.header = header

    def keys(self):
        found = {}
        for i, line in enumerate(self.lines):
            text = line.strip()
            if text and not text.startswith("#") and not text.startswith("[") and "=" in text:
                key, value = text.split("=", 1)
                found[key.strip()] = (i, value.strip())
        return found

    def get(self, key, default=""):
        return self.keys().get(key, (None, default))[1]

    def set(self, key, value):
        keys = self.keys()
        if key in keys:
            self.lines[keys[key][0]] = "%s = %s\n" % (key, value)
        else:
            # After the release's last key line, before trailing blanks and comments.
            last = max((i for i, _ in keys.values()), default=0)
            self.lines.insert(last + 1, "%s = %s\n" % (key, value))

    def remove(self, key):
        keys = self.keys()
        if key in keys:
            del self.lines[keys[key][0]]


def read(path):
    if not os.path.exists(path):
        return [Block(["# releases offered by the bundled service (tools/publish-package.sh)\n"], False)]
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    if lines and not lines[-1].endswith("\n"):
        lines[-1] += "\n"
    blocks = [Block([], False)]
    for line in lines:
        if line.strip().startswith("["):
            blocks.append(Block([], True))
        blocks[-1].lines.append(line)
    first = blocks[0]
    keys = first.keys()
    if keys:
        if "version" not in keys:
            fail("%s: the lines before the first [release] name no version; put them inside a release" % path)
        # A catalogue of one release without a header: the header goes above its first key.
        at = min(i for i, _ in keys.values())
        first.lines.insert(at, "[release]\n")
        blocks[0] = Block(first.lines[:at], False)
        blocks.insert(1, Block(first.lines[at:], True))
    return blocks


def write(path, blocks):
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=os.path.basename(path) + ".", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            for block in blocks:
                f.writelines(block.lines)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def matching(blocks, version, branch):
    """The releases of that version (of that branch when branch is not None)."""
    return [b for b in blocks if b.header and same_version(b.get("version"), version)
            and (branch is None or b.get("branch") == branch)]


def the_release(blocks, args):
    found = matching(blocks, args.version, args.branch)
    where = "" if args.branch is None else " of branch %r" % args.branch
    if not found:
        fail("%s: no release %s%s" % (args.catalogue, args.version, where))
    if len(found) > 1:
        fail("%s: release %s is there for several branches (%s): name one with --branch" %
             (args.catalogue, args.version, ", ".join(repr(b.get("branch")) for b in found)))
    return found[0]


def add(blocks, args):
    for old in matching(blocks, args.version, args.branch or ""):
        blocks.remove(old)
        print("catalogue: release %s replaced" % args.version)
    lines = ["[release]\n", "version = %s\n" % args.version]
    if args.branch:
        lines.append("branch = %s\n" % args.branch)
    lines.append("file = %s\n" % args.file)
    if args.kind:
        lines.append("kind = %s\n" % args.kind)
    if args.description:
        lines.append("description = %s\n" % args.description)
    lines += ["bytes = %s\n" % args.bytes, "md5 = %s\n" % args.md5, "rollout = %d\n" % args.rollout]
    if args.ramp_days:
        lines.append("ramp-days = %d\n" % args.ramp_days)
    lines.append("published = %s\n" % format_time(now()))
    if blocks[-1].lines and blocks[-1].lines[-1].strip():
        lines.insert(0, "\n")
    blocks.append(Block(lines, True))
    ramp = " rising to 100 %% over %d days" % args.ramp_days if args.ramp_days else ""
    print("catalogue: %s offered to %d %%%s of %s" %
          (args.version, args.rollout, ramp, "branch %r" % args.branch if args.branch else "every branch without releases of its own"))


def halt(blocks, args):
    release = the_release(blocks, args)
    if release.get("halted"):
        print("catalogue: %s was halted already (since %s)" % (args.version, release.get("halted")))
        return False
    release.set("halted", format_time(now()))
    print("catalogue: %s halted: offered to nobody from the next check on (after SIGHUP)" % args.version)
    return True


def resume(blocks, args):
    release = the_release(blocks, args)
    halted = release.get("halted")
    if not halted:
        print("catalogue: %s is not halted" % args.version)
        return False
    release.remove("halted")
    note = ""
    if release.get("ramp-days", "0") not in ("", "0") and release.get("published"):
        # The ramp goes on from where it stood when it was halted.
        moved = format_time(parse_time(release.get("published")) + max(0, now() - parse_time(halted)))
        release.set("published", moved)
        note = "; its ramp goes on from where it stood (published moved to %s)" % moved
    print("catalogue: %s resumed at %s %%%s" % (args.version, release.get("rollout", "100"), note))
    return True


def pull(blocks, args):
    release = the_release(blocks, args)
    blocks.remove(release)
    print("catalogue: %s pulled (its package stays in the folder for downloads under way)" % args.version)
    return True


def main():
    parser = argparse.ArgumentParser(description="Edits the bundled service's catalogue of releases.")
    parser.add_argument("action", choices=["add", "halt", "resume", "pull"])
    parser.add_argument("catalogue")
    parser.add_argument("--version", required=True)
    parser.add_argument("--branch")
    parser.add_argument("--file")
    parser.add_argument("--bytes")
    parser.add_argument("--md5")
    parser.add_argument("--kind", choices=["exe", "rar"])
    parser.add_argument("--description")
    parser.add_argument("--rollout", type=int, default=100)
    parser.add_argument("--ramp-days", type=int, default=0)
    args = parser.parse_args()
    for name in ("version", "branch", "file", "description"):
        value = getattr(args, name)
        if value is not None and (value != value.strip() or any(c in value for c in "\r\n\t")):
            fail("%s must hold no line break or tab and no blanks at its ends" % name)
    if not 0 <= args.rollout <= 100:
        fail("--rollout must be 0 to 100 (percent)")
    if not 0 <= args.ramp_days <= 3650:
        fail("--ramp-days must be 0 to 3650")
    blocks = read(args.catalogue)
    if args.action == "add":
        if not (args.file and args.bytes and args.md5):
            fail("add needs --file, --bytes and --md5")
        add(blocks, args)
        changed = True
    else:
        changed = {"halt": halt, "resume": resume, "pull": pull}[args.action](blocks, args)
    if changed:
        write(args.catalogue, blocks)


if __name__ == "__main__":
    main()

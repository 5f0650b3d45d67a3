#!/usr/bin/env bash
# One screen on the releases of a deployment, from the metrics of its service instances: per
# branch, each release's share now and the offers made of it (newest first, in the service's
# order of versions), and the versions the clients
# reported (checks since each instance started, summed over the instances).
#
#   tools/release-status.sh ADDRESS...
#
# ADDRESS: an instance as HOST:PORT (its /metrics is read), or the whole address of a metrics
# page, e.g. http://updates.example.com/metrics/1 through nginx. Exits 1 when no instance answers.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '6p' "$0" | sed 's/^# */usage: /' >&2; exit 2; }
exec python3 - "$@" <<'PY'
import re
import sys
import urllib.request

LINE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})?\s+(\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)",?')


def unescape(text):
    return re.sub(r'\\(.)', lambda m: {'n': '\n'}.get(m.group(1), m.group(1)), text)


def samples(text):
    for line in text.splitlines():
        m = LINE.match(line)
        if not m or line.startswith('#'):
            continue
        labels = {k: unescape(v) for k, v in LABEL.findall(m.group(2) or '')}
        yield m.group(1), labels, float(m.group(3))


def read(address):
    url = address if '://' in address else 'http://%s/metrics' % address
    with urllib.request.urlopen(url, timeout=5) as answer:
        return answer.read().decode('utf-8')


answered, failed = [], []
share = {}       # (branch, version) -> {address: share or "halted"}
offers = {}      # (branch, version) -> count
reported = {}    # (branch, version) -> count
totals = {}
for address in sys.argv[1:]:
    try:
        text = read(address)
    except Exception as e:  # noqa: BLE001 - any failure: the instance did not answer
        failed.append('%s (%s)' % (address, e))
        continue
    answered.append(address)
    halted = {(l['branch'], l['version']) for n, l, v in samples(text) if n == 'orvane_release_halted' and v == 1}
    for name, labels, value in samples(text):
        key = (labels.get('branch', ''), labels.get('version', ''))
        if name == 'orvane_release_share_percent':
            share.setdefault(key, {})[address] = 'halted' if key in halted else '%g %%' % value
        elif name == 'orvane_offers_total':
            offers[key] = offers.get(key, 0) + value
        elif name == 'orvane_client_versions':
            reported[key] = reported.get(key, 0) + value
        elif name in ('orvane_checks_total', 'orvane_client_versions_other', 'orvane_catalogue_reloads_total',
                      'orvane_catalogue_reload_failures_total'):
            k = name + ':' + labels.get('outcome', '')
            totals[k] = totals.get(k, 0) + value

if not answered:
    print('no instance answered: ' + '; '.join(failed), file=sys.stderr)
    sys.exit(1)
print('%d of %d instances answered' % (len(answered), len(sys.argv) - 1))
for f in failed:
    print('  not answering: ' + f)


for branch in sorted({b for b, _ in share} | {b for b, _ in reported}):
    print()
    print('branch "%s"' % branch if branch else 'no branch (releases: for every branch without releases of its own)')
    releases = [v for b, v in share if b == branch]
    if releases:
        print('  %-32s %-10s %s' % ('release', 'share', 'offers'))
    for version in releases:  # as the service lists them: newest first
        said = share[(branch, version)]
        shown = sorted(set(said.values()))
        text = shown[0] if len(shown) == 1 and len(said) == len(answered) else \
            'instances disagree (%s): re-read the catalogue' % ', '.join('%s: %s' % kv for kv in sorted(said.items()))
        print('  %-32s %-10s %d' % (version, text, offers.get((branch, version), 0)))
    clients = sorted(((v, n) for (b, v), n in reported.items() if b == branch), key=lambda vn: -vn[1])
    if clients:
        print('  %-32s %s' % ('reported version', 'checks'))
        for version, n in clients:
            print('  %-32s %d' % (version or '(none)', n))
print()
print('other reported versions (not counted by name): %d checks' % totals.get('orvane_client_versions_other:', 0))
print('checks: %d offered, %d nothing new, %d refused; catalogue reloads: %d, failed: %d' % (
    totals.get('orvane_checks_total:offered', 0), totals.get('orvane_checks_total:nothing_new', 0),
    totals.get('orvane_checks_total:refused', 0), totals.get('orvane_catalogue_reloads_total:', 0),
    totals.get('orvane_catalogue_reload_failures_total:', 0)))
PY

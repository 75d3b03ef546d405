#!/usr/bin/env bash
# Follows "Setting up a server" of docs/releasing.md as it stands, on a fresh Debian 12 machine or
# root, from the top of this repository, as root: it installs packages, adds the service's user
# and writes /srv, /etc and /usr/local, so run it nowhere else. It runs the page's server-build
# block, makes what a server is given (a release key, root 1, a Free package, the test
# certificate for 127.0.0.1), and runs the server-setup block as far as a root without systemd
# allows: systemctl starts the publish service by running the command its unit names, once, as
# its user, and nginx starts later, directly, with the site rendered. Then it checks what the
# block left, builds the command line installer to trust root 1 and to ask https://127.0.0.1,
# and installs Free through the site, in a network of its own, with the test authority as the
# system's trust store meanwhile.
#   tools/check-server-setup.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
from=$work/given
page=$repo/docs/releasing.md
unit=$repo/tools/deploy/systemd/norvane-release-publish.service

step() { printf '\n== %s\n' "$*"; }
fail() { echo "check-server-setup.sh: $*" >&2; exit 1; }

block() {
    local text
    text=$(sed -n "/^<!-- $1: tools/,/^<!-- $1: end/p" "$page" | sed '1,2d;$d' | sed '$d')
    [ -n "$text" ] || fail "docs/releasing.md holds no $1 block between its markers"
    printf '%s\n' "$text"
}

# What this root held before the page's commands: the packages that come with any Debian.
dpkg-query -W -f '${Package}\n' | sed 's/:.*//' | sort -u >"$work/packages-before"

# Nothing starts a service in a root without systemd; Debian's nginx would start on port 80 of
# this machine as it is installed.
if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
fi

export repo from
step "The server-build block"
(cd "$work" && bash -euxo pipefail -c "$(block server-build)")
tool=$repo/build/release/tools/release/norvane-release

step "What the server is given"
mkdir -p "$from/packages" "$work/keys" /etc/ssl/private
"$tool" keygen "$from/release.key" >"$work/keys/release.pub"
"$tool" keygen "$work/keys/root-1.key" >"$work/keys/root-1.pub"
"$tool" keygen "$work/keys/root-2.key" >"$work/keys/root-2.pub"
"$tool" root init --root-keys "$(cat "$work/keys/root-1.pub"),$(cat "$work/keys/root-2.pub")" --threshold 2 \
    --release-keys "$(cat "$work/keys/release.pub")" --expires-in 365 --out "$from/root-1.json"
"$tool" root sign --key "$work/keys/root-1.key" --root "$from/root-1.json"
"$tool" root sign --key "$work/keys/root-2.key" --root "$from/root-1.json"
"$repo/tools/make-demo-package.sh" "$tool" Free 1.4.0 "$from/packages"
cmake --build "$repo/build/release" -j2 --target norvane-test-certificates >/dev/null
"$repo/build/release/tools/test-certificates/norvane-test-certificates" "$work/certificates"
install -m 644 "$work/certificates/server.pem" /etc/ssl/releases.pem
install -m 600 "$work/certificates/server.key" /etc/ssl/private/releases.key

# systemctl and journalctl as the block uses them, without systemd: the publish service's
# command, as its unit names it, run once as its user with its umask.
systemctl() {
    # What the block's trace shows is its own commands, not these.
    local -
    set +x

    case "$*" in
        daemon-reload) echo "(no systemd: nothing to reload)" ;;
        "start norvane-release-publish.service")
            local user command
            user=$(sed -n 's/^User=//p' "$unit")
            command=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$unit" | sed -e 's/^ExecStart=//' -e 's/\\$//' | tr '\n' ' ')
            (umask "$(sed -n 's/^UMask=//p' "$unit")" && eval "runuser -u $user -- $command") >"$work/publish.log" 2>&1 ||
                { cat "$work/publish.log" >&2; return 1; }
            ;;
        "enable --now norvane-release-publish.timer") echo "(no systemd: no timer; publish ran once)" ;;
        "reload nginx") echo "(no systemd: nginx starts below, in a network of its own)" ;;
        *) echo "check-server-setup.sh cannot stand in for systemctl $*" >&2; return 1 ;;
    esac
}
journalctl() {
    local -
    set +x
    [ "$*" = "-u norvane-release-publish.service --no-pager -n 20" ] ||
        { echo "check-server-setup.sh cannot stand in for journalctl $*" >&2; return 1; }
    cat "$work/publish.log"
}
export unit work
export -f systemctl journalctl

step "The server-setup block"
setup=$(block server-setup)
(cd "$work" && bash -euxo pipefail -c "$setup")

step "What the block left"
[ "$(getent passwd norvane-release | cut -d: -f7)" = /usr/sbin/nologin ] || fail "norvane-release has a shell"
[ "$(ls /etc/nginx/sites-enabled)" = norvane-release.conf ] ||
    fail "/etc/nginx/sites-enabled holds $(ls /etc/nginx/sites-enabled | tr '\n' ' ')"
[ -z "$(find /usr/local/share/norvane-release -mindepth 1 -name deploy)" ] || fail "the handlers were copied into a folder of their own"
[ -L /srv/norvane-release/site/current ] || fail "publish left no live tree"
# Each library the tool needs comes from a package that the block installs, or that comes with
# any Debian: a server whose tool was built elsewhere has no other.
sed -e ':a' -e '/\\$/{N;s/\\\n//;ta}' <<<"$setup" | grep -o 'apt-get install [^#]*' | tr ' ' '\n' |
    grep -v -e '^-' -e '^$' -e '^apt-get$' -e '^install$' | sort -u >"$work/packages-named"
for library in $(objdump -p /usr/local/bin/norvane-release | awk '/NEEDED/ { print $2 }'); do
    path=$(ldconfig -p | awk -v name="$library" '$1 == name { print $NF; exit }')
    package=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path") || fail "no package holds $library"
    package=${package%%:*}
    grep -qx "$package" "$work/packages-named" "$work/packages-before" ||
        fail "$library comes from $package, which the server-setup block does not install"
done

step "The command line installer, trusting root 1 and asking https://127.0.0.1"
NV_EXTRA_PACKAGES=iproute2 "$repo/tools/install-build-deps.sh"
cmake -S "$repo" -B "$work/installer" -DNV_BUILD_TESTS=OFF -DNV_SERVICE_ORIGIN=https://127.0.0.1 \
    -DNV_TRUSTED_ROOT="$from/root-1.json" >/dev/null
cmake --build "$work/installer" -j2 --target norvane-installer-cli >/dev/null

step "Free installed through the site"
# A chroot's root is no mount point, so no mount namespace can keep a trust store of its own.
store=/etc/ssl/certs/ca-certificates.crt
mkdir -p /etc/ssl/certs "$work/common"
if [ -e "$store" ]; then
    cp -p "$store" "$work/store"
    trap 'cp -p "$work/store" "$store"; rm -rf "$work"' EXIT
else
    trap 'rm -f "$store"; rm -rf "$work"' EXIT
fi
cp "$work/certificates/authority.pem" "$store"
unshare -n bash -euo pipefail -c '
    ip link set lo up
    nginx
    trap "nginx -s quit" EXIT
    CommonProgramFiles=$work/common "$work/installer/cli/norvane-installer-cli" install Free
    CommonProgramFiles=$work/common "$work/installer/cli/norvane-installer-cli" status' | tee "$work/installed.txt"
grep -q "1.4.0" "$work/installed.txt" || fail "Free 1.4.0 is not installed"
tail -n 3 /var/log/nginx/norvane-release.access.log
echo "The server was set up as docs/releasing.md gives it, and installed Free."

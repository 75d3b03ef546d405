#!/usr/bin/env bash
# Prints the nginx site of Norvane's release service for one machine:
#   render-nginx-site.sh --site DIR --certificate PEM --certificate-key PEM [--listen ADDRESS]...
#       [--server-name NAME]... [--name NAME] [--access-log FILE]
# DIR is the folder `norvane-release publish --out` writes; the certificate and its key are what
# the service shows installers. --listen (443 unless given) and --server-name (any name unless
# given, the site then the default server of its addresses, which one site alone may be) may be
# given again for each further address and name: `--listen 443 --listen [::]:443`
# listens on IPv4 and IPv6. --name (norvane-release unless given) keeps apart sites rendered into
# one nginx, a staging site beside production: every name a site declares in nginx's http block
# is made from it, and its access log is /var/log/nginx/NAME.access.log unless given (Debian's
# logrotate takes in every log there). Every value must be an absolute path or a plain word.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
listens=() server_names=() name=norvane-release site= certificate= key= access_log=

while [ $# -gt 0 ]; do
    if [ $# -lt 2 ]; then
        echo "render-nginx-site.sh: $1 needs a value" >&2
        exit 2
    fi

    case $1 in
        --site) site=$2 ;;
        --certificate) certificate=$2 ;;
        --certificate-key) key=$2 ;;
        --listen) listens+=("$2") ;;
        --server-name) server_names+=("$2") ;;
        --name) name=$2 ;;
        --access-log) access_log=$2 ;;
        *) echo "render-nginx-site.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

[ ${#listens[@]} -gt 0 ] || listens=(443)
# A site that names no server answers every name as the default server of its addresses: nginx
# takes only one such site on an address, and refuses a second loudly, rather than answering one
# site's names from another's tree.
default_server=
if [ ${#server_names[@]} -eq 0 ]; then
    server_names=(_) default_server=" default_server"
fi

# The name becomes part of nginx's variables and of a JavaScript module's name, where a hyphen
# stands as an underscore: a name of underscores could meet another's.
if [[ ! $name =~ ^[a-z][a-z0-9-]{0,39}$ ]]; then
    echo "render-nginx-site.sh: --name takes up to 40 lowercase letters, digits and hyphens, from a letter on" >&2
    exit 2
fi

access_log=${access_log:-/var/log/nginx/$name.access.log}

for value in "$site" "$certificate" "$key" "$access_log"; do
    case $value in
        /*) ;;
        *) echo "render-nginx-site.sh: --site, --certificate, --certificate-key and --access-log take absolute paths" >&2; exit 2 ;;
    esac
done

# A value is written between quotes or as a word of the configuration: nothing in it may end
# either, or stand for something else in nginx or in the replacement below.
unsafe="[\"'#;{}\$\\\\[:space:]@|&]"
for value in "$site" "$certificate" "$key" "$access_log" "${listens[@]}" "${server_names[@]}" "$here/nginx"; do
    if [[ $value =~ $unsafe ]]; then
        echo "render-nginx-site.sh: $value cannot stand in an nginx configuration" >&2
        exit 2
    fi
done

# A line that names the listening address stands once for each.
while IFS= read -r line; do
    line=${line//@SITE@/${site%/}}
    line=${line//@CERTIFICATE@/$certificate}
    line=${line//@CERTIFICATE_KEY@/$key}
    line=${line//@SERVER_NAME@/${server_names[*]}}
    line=${line//@NAME@/${name//-/_}}
    line=${line//@ACCESS_LOG@/$access_log}
    line=${line//@SCRIPTS@/$here/nginx}

    if [[ $line == *@LISTEN@* ]]; then
        for address in "${listens[@]}"; do
            printf '%s\n' "${line//@LISTEN@/$address$default_server}"
        done
    else
        printf '%s\n' "$line"
    fi
done <"$here/nginx/norvane-release.conf.in"

#!/usr/bin/env bash
# Prints the nginx site of Norvane's release service for one machine:
#   render-nginx-site.sh --site DIR --certificate PEM --certificate-key PEM [--listen 443] [--server-name NAME]
# DIR is the folder `norvane-release publish --out` writes; the certificate and its key are what
# the service shows installers. Every value must be an absolute path or a plain word.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
listen=443 server_name=_ site= certificate= key=

while [ $# -gt 0 ]; do
    case $1 in
        --site) site=$2 ;;
        --certificate) certificate=$2 ;;
        --certificate-key) key=$2 ;;
        --listen) listen=$2 ;;
        --server-name) server_name=$2 ;;
        *) echo "render-nginx-site.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

for value in "$site" "$certificate" "$key"; do
    case $value in
        /*) ;;
        *) echo "render-nginx-site.sh: --site, --certificate and --certificate-key take absolute paths" >&2; exit 2 ;;
    esac
done

# A value is written between quotes or as a word of the configuration, and passes through sed:
# nothing in it may end either, or stand for something else.
unsafe='["#;{}$\\[:space:]@|&]'
for value in "$site" "$certificate" "$key" "$listen" "$server_name" "$here/nginx"; do
    if [[ $value =~ $unsafe ]]; then
        echo "render-nginx-site.sh: $value cannot stand in an nginx configuration" >&2
        exit 2
    fi
done

sed -e "s|@SITE@|${site%/}|g" -e "s|@CERTIFICATE@|$certificate|g" -e "s|@CERTIFICATE_KEY@|$key|g" \
    -e "s|@LISTEN@|$listen|g" -e "s|@SERVER_NAME@|$server_name|g" -e "s|@SCRIPTS@|$here/nginx|g" \
    "$here/nginx/norvane-release.conf.in"

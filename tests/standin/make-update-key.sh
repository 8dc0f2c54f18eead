#!/bin/sh
# Makes a throw-away update-signing key pair for test builds in the folder given (created
# when missing): update.key (minisign secret key, not password-protected) and update.pub
# (its public key, two lines). The stand-in signs the archives it publishes with update.key;
# a test build embeds update.pub. Never point this at a folder inside the repository.
#
# usage: make-update-key.sh DIR
set -eu
dir=${1:?usage: make-update-key.sh DIR}
mkdir -p "$dir"
umask 077
minisign -G -f -W -p "$dir/update.pub" -s "$dir/update.key" </dev/null >/dev/null
chmod 644 "$dir/update.pub"

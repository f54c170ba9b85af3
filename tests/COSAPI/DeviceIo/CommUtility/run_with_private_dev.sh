#!/bin/sh
# Runs a program in a private mount namespace whose /dev is an empty tmpfs, so
# it can bind its own /dev/log without touching the machine's. Root (as in CI)
# uses a plain mount namespace; others try a user namespace. Exit 77 (skipped)
# when neither can be made.
inner='mount -t tmpfs none /dev && exec "$@"'
if unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private sh -c "$inner" sh "$@"
fi
if unshare --user --map-root-user --mount --propagation private true 2>/dev/null; then
  exec unshare --user --map-root-user --mount --propagation private sh -c "$inner" sh "$@"
fi
echo "no mount namespace available: skipped"
exit 77

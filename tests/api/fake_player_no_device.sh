#!/bin/sh
# Stands in for aplay on a machine without a sound device: it complains and
# fails at once, for every file.
echo "aplay: main:831: audio open error: No such file or directory" >&2
exit 1

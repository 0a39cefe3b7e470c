#!/bin/sh
# Makes the training program's virtual environment: Debian's /usr/bin/python3, which sees
# Debian's python3-opencv (the OpenCV 4.6 that vardeen-service runs), with the pinned
# packages of requirements.txt from the package index on top.
# Usage: setup_venv.sh VENV_DIR
set -e
venv=$1
if [ -z "$venv" ]; then
    echo "usage: $0 VENV_DIR" >&2
    exit 2
fi
here=$(dirname "$0")
/usr/bin/python3 -c 'import cv2, numpy' || {
    echo "Debian's python3-opencv and python3-numpy are needed" >&2
    exit 1
}
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --require-virtualenv -r "$here/requirements.txt"
"$venv/bin/python" -c 'import cv2; assert cv2.__version__.startswith("4.6"), cv2.__version__'

#!/bin/sh
# Renders org.torvik.TorvikConfig.svg into the 256x256 PNG icon with ImageMagick.
# -strip drops the time stamps, so an unchanged drawing gives an unchanged file.
set -eu
cd "$(dirname "$0")"
convert -background none org.torvik.TorvikConfig.svg -depth 8 -strip org.torvik.TorvikConfig.png

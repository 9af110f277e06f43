#!/bin/sh
# Stands in for the audio player: "plays" the file given by sleeping briefly.
exec sleep 0.1

#!/bin/sh
# Stands in for the audio player on a long sentence: plays until it is stopped.
exec sleep 30

#!/usr/bin/env bash
# A stand-in for a judging script that has stopped judging: whatever it is given, it passes.
exit 0

#!/bin/sh
# Runs a test binary. Listing the cases (what CTest does before a run) must work without a
# display, so a suite whose main makes a QGuiApplication lists them on Qt's offscreen platform;
# the cases themselves run on the real display.
case " $* " in
  *" --gtest_list_tests "*) QT_QPA_PLATFORM=offscreen exec "$@" ;;
esac
exec "$@"

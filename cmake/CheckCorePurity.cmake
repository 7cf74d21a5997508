# Fails when a file of a core library includes a Qt Widgets, X11 or D-Bus
# header. Run by the build before each core library compiles.
#   cmake -DSOURCES="a.cpp;b.h" [-DSTAMP=file] -P CheckCorePurity.cmake
set(forbidden "#[ \t]*include[ \t]*[<\"](QtWidgets|QtDBus|QWidget|QApplication|QMainWindow|QDialog|QDBus[A-Za-z]*|QSystemTrayIcon|QMenu|QMessageBox|X11/|xcb/)")
set(bad "")
foreach(file IN LISTS SOURCES)
  file(STRINGS "${file}" lines REGEX "${forbidden}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND bad "${file}: ${line}")
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "A core library may not include widget, X11 or D-Bus headers:\n  ${text}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()

# TORVIK_PRECOMPILED_HEADERS: the window's library, the suites and their libraries share one
# precompiled header of the Qt and standard headers that QTest and the widgets bring, per set of
# Qt modules (Qt Core alone, or with the widgets): they are most of what a test file costs to
# compile. Qt Test's own headers stay out: they read the QT_TESTCASE_* macros, which differ from
# one directory to the next, and GCC refuses a precompiled header whose macros differ. A file
# still includes what it uses; clang-tidy (scripts/static-checks.sh) compiles every file without
# the precompiled header and so finds a missing include.
option(TORVIK_PRECOMPILED_HEADERS "Share precompiled Qt headers between the suites" OFF)
set(torvik_precompiled_core
  <QAbstractItemModel> <QBitArray> <QByteArray> <QCborArray> <QCborMap> <QCborValue>
  <QCoreApplication> <QDateTime> <QMetaEnum> <QMetaObject> <QMetaType> <QObject> <QPoint>
  <QRect> <QSharedPointer> <QSize> <QString> <QStringList> <QTemporaryDir> <QThread> <QUrl>
  <QUuid> <QVariant> <functional> <memory> <string> <vector>)
set(torvik_precompiled_widgets ${torvik_precompiled_core}
  <QColor> <QIcon> <QImage> <QPixmap> <QRegion> <QVector2D> <QVector3D> <QVector4D> <QSizePolicy>
  <QApplication> <QWidget> <QCheckBox> <QComboBox> <QLabel> <QLineEdit> <QMessageBox>
  <QPushButton> <QSpinBox>)
if(TORVIK_PRECOMPILED_HEADERS)
  set(anchor ${CMAKE_BINARY_DIR}/precompiled_anchor.cpp)
  file(WRITE ${anchor} "// The one source of the owners of the precompiled headers.\n")
  foreach(modules core widgets)
    add_library(torvik_precompiled_${modules} OBJECT ${anchor})
    target_precompile_headers(torvik_precompiled_${modules} PRIVATE
      ${torvik_precompiled_${modules}})
    set_target_properties(torvik_precompiled_${modules} PROPERTIES EXCLUDE_FROM_ALL ON
      AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  endforeach()
  target_link_libraries(torvik_precompiled_core PRIVATE Qt6::Core)
  target_link_libraries(torvik_precompiled_widgets PRIVATE Qt6::Widgets)
endif()

# torvik_precompiled_headers(<target> core|widgets): the target takes that precompiled header,
# when the option is on. The Qt modules must be the target's own: the compilers refuse a
# precompiled header built for other modules.
function(torvik_precompiled_headers target modules)
  if(TORVIK_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM torvik_precompiled_${modules})
  endif()
endfunction()

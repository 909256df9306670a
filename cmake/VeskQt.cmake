# Qt 6 and QCoro for the application, the development broker and their tests.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Gui Widgets Test HttpServer)
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core Network)
find_package(nlohmann_json 3.11 REQUIRED)
set(CMAKE_AUTOMOC ON)
qcoro_enable_coroutines()

# Applied to every Qt target of ours.
function(vesk_qt_defaults target)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER QT_NO_URL_CAST_FROM_STRING)
endfunction()

# Every outside package is looked up here, once, under one name; the folders below link the imported
# targets (PkgConfig::<NAME>, OpenSSL::Crypto, Qt6::…) and look nothing up themselves.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Gui Widgets Svg DBus Network OpenGL OpenGLWidgets)

# The viewer's zip for the host's update offer.
find_program(ZIP_PROGRAM zip REQUIRED)

pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-randr xcb-shm xcb-damage xcb-xfixes)
pkg_check_modules(XCB_SCREENSAVER REQUIRED IMPORTED_TARGET xcb-screensaver)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(AVAHI_CLIENT REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# Only the tests and benchmarks drive an X server themselves or read GL back.
if(KESTROVA_TESTS OR KESTROVA_BENCH)
    pkg_check_modules(XCB_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
endif()
if(KESTROVA_TESTS)
    find_package(GTest REQUIRED)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    find_package(OpenGL REQUIRED COMPONENTS EGL OpenGL)
endif()
if(KESTROVA_BENCH)
    find_package(benchmark REQUIRED)
endif()

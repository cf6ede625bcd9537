// kestrova-prepair: pairs a host and a viewer ahead of a scripted run by writing their key files and
// paired lists into the given folders.
//
//   kestrova-prepair HOST_CONFIG HOST_DATA HOST_APP HOST_NAME VIEWER_CONFIG VIEWER_DATA VIEWER_APP
//   VIEWER_NAME
//
// The folders are each program's $XDG_CONFIG_HOME and $XDG_DATA_HOME; an app folder is the one the program
// runs from, or "-" for a program run from a build folder.

#include "tools/prepair/PrePairing.h"

#include <cstdio>
#include <string>

using namespace kestrova;

namespace {

PrePairing::Program program(char** argv) {
    PrePairing::Program result;
    result.configHome = argv[0];
    result.dataHome = argv[1];
    if (std::string(argv[2]) != "-") {
        result.appFolder = std::filesystem::path(argv[2]);
    }
    result.name = argv[3];
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: kestrova-prepair HOST_CONFIG HOST_DATA HOST_APP HOST_NAME "
                             "VIEWER_CONFIG VIEWER_DATA VIEWER_APP VIEWER_NAME\n");
        return 2;
    }
    if (const auto problem = PrePairing::pair(program(argv + 1), program(argv + 5))) {
        std::fprintf(stderr, "kestrova-prepair: %s\n", problem->c_str());
        return 1;
    }
    return 0;
}

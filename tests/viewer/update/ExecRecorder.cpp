// Stands in for a new viewer build: writes the arguments it was started with, one a line, to the file
// named by KESTROVA_RECORD.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* path = std::getenv("KESTROVA_RECORD");
    if (path == nullptr) {
        return 2;
    }
    std::FILE* record = std::fopen(path, "w");
    if (record == nullptr) {
        return 3;
    }
    for (int index = 0; index < argc; ++index) {
        std::fprintf(record, "%s\n", argv[index]);
    }
    return std::fclose(record) == 0 ? 0 : 4;
}

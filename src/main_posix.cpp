// romtidy: rebuild an S-record file as a ROM image and write it out again
// as normalised S-records and as "out.bin".
#include "run.hpp"

int main(int argc, char** argv)
{
    return run_romtidy(argc, argv);
}

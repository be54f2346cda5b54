/*
 * Entry point that hands argc and argv to serverMain and returns its exit code.
 */
#include "Main/ServerMain.h"

int main(int argc, char **argv)
{
    return Nimbra::serverMain(argc, argv);
}

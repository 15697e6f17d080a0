#include "app/startup.hpp"

int main(int argc, char** argv) { return talvo::run(argc, argv); }

// main.cpp - the program: the driver, from start to end.
#include "monitor/drelmosk.h"

int main() { DriverMain(); }

#include "monitor/drelmosk.h"

int main() { DriverMain(); }

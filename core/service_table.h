// The service table: one constant row per service, in the order lookups and
// shutdown walk it. The rows point at the handlers the group headers declare.
#pragma once

#include <cstddef>

using Handler = void (*)();
using Callback = const char *(*)();
using MainRoutine = int (*)(int argc, char **argv);

struct ServiceEntry {
	const char *name = nullptr;
	Handler start = nullptr;
	Callback deps = nullptr;
	Callback proc = nullptr;
	Handler stop = nullptr;
	MainRoutine main = nullptr;
	Handler restart = nullptr;
};

extern const ServiceEntry service_table[];
extern const size_t service_table_size;

// Entry of every invocation of the service executable.
#pragma once

/// Runs the invocation (service mode or main-routine mode); the exit status
/// is the result modulo 256.
int service_dispatch(int argc, char **argv, char **envp);
/// Usage and the listing of services and main routines, on standard output.
void print_usage(const char *progname);
/// The name of every main routine, one per line: the links the install tree
/// holds beside /sbin/rc (service --list-main).
void print_main_links();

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
/// Runs one handler of a service-table row directly, with the handler trace
/// line: action "start", "stop" or "restart" (the native restart, else stop and
/// start). No change detection. 0 when a handler ran, -1 when the service or
/// that handler does not exist (logged under the tag "service").
int run_service_handler(const char *name, const char *action);

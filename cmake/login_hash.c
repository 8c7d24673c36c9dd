/* Build-time helper: the MD5-crypt hash ("$1$<salt>$...") of the text in the
 * environment variable named by argv[1], so the plaintext never appears on a
 * command line or in a generated file. */
#include <crypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: login_hash ENVVAR SALT\n");
		return 2;
	}
	const char *text = getenv(argv[1]);
	if (!text) {
		fprintf(stderr, "login_hash: %s not set\n", argv[1]);
		return 2;
	}
	char setting[16];
	if (snprintf(setting, sizeof setting, "$1$%s$", argv[2]) >= (int)sizeof setting)
		return 2;
	const char *h = crypt(text, setting);
	if (!h || strncmp(h, "$1$", 3) != 0 || strlen(h) != 34) {
		fprintf(stderr, "login_hash: crypt() has no MD5-crypt\n");
		return 1;
	}
	fputs(h, stdout);
	return 0;
}

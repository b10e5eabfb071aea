/* Test stand-in for a program the setup starts (control.exe): writes its
 * own command line, as the program received it, to the file named in the
 * environment variable RECORD_COMMAND_FILE and ends with exit code 0.
 * Exit code 1 when the variable is missing or the file cannot be written. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    const char* const path = getenv("RECORD_COMMAND_FILE");
    if (path == NULL) {
        fputs("record-command: RECORD_COMMAND_FILE is not set\n", stderr);
        return 1;
    }
    FILE* const file = fopen(path, "w");
    if (file == NULL) {
        fprintf(stderr, "record-command: cannot write %s\n", path);
        return 1;
    }
    fprintf(file, "%s\n", GetCommandLineA());
    return fclose(file) == 0 ? 0 : 1;
}

/* Test stand-in for the Screen Saver Settings dialog: a borderless window
 * with a child control the size of the dialog's monitor picture, handed to
 * the screensaver as Windows does, with "SCREENSAVER /p HWND" (or /p:HWND).
 *
 * Usage: preview-host.exe WIDTH HEIGHT CLOSE_FILE SCREENSAVER [SWITCH]
 *   SWITCH      "/p" (the default) or "/p:"
 *   CLOSE_FILE  once this file exists the host window is closed
 *
 * Prints, one per line on stdout:
 *   host XID MARGIN        the host window's X window id (under wine) and
 *                          where the control lies inside it
 *   control HWND           the handle handed over
 *   exit CODE after MS ms  how the screensaver ended after the host window
 *                          was destroyed
 * Exit code 0 when the screensaver ended with 0 within the wait; 1 when it
 * did not, or ended before the host window was closed.
 *
 * The host's window is filled with HOST_COLOUR and the control with
 * CONTROL_COLOUR, so a screenshot shows what was drawn where. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MARGIN 24
#define HOST_COLOUR RGB(0x60, 0x00, 0x60)
#define CONTROL_COLOUR RGB(0x00, 0x60, 0x00)
#define CLOSE_POLL_MS 100
#define EXIT_WAIT_MS 60000

/* Under wine, what another process draws into a child of this window has no
 * X drawable of its own and never reaches the screen. Naming the host's X
 * window on the control gives the screensaver's child one. Does nothing on
 * Windows, where the property is never set. */
static void share_x_window(HWND host, HWND control, unsigned long long *xid) {
    HANDLE whole = GetPropA(host, "__wine_x11_whole_window");
    *xid = (unsigned long long)(ULONG_PTR)whole;
    if (whole)
        SetPropA(control, "__wine_x11_whole_window", whole);
}

static HWND make_window(const char *class_name, COLORREF colour, DWORD style, int x, int y, int width,
                        int height, HWND parent) {
    WNDCLASSA description;
    memset(&description, 0, sizeof description);
    description.lpfnWndProc = DefWindowProcA;
    description.hInstance = GetModuleHandleA(NULL);
    description.hbrBackground = CreateSolidBrush(colour);
    description.lpszClassName = class_name;
    if (!RegisterClassA(&description))
        return NULL;
    return CreateWindowExA(0, class_name, "", style, x, y, width, height, parent, NULL, description.hInstance,
                           NULL);
}

static void pump_messages(void) {
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
}

/* Waits for the process while handling this thread's messages, which the
 * screensaver's child window may send to its parent. */
static DWORD wait_pumping(HANDLE process, DWORD limit_ms) {
    ULONGLONG start = GetTickCount64();
    for (;;) {
        ULONGLONG spent = GetTickCount64() - start;
        DWORD result;
        if (spent >= limit_ms)
            return WAIT_TIMEOUT;
        result = MsgWaitForMultipleObjects(1, &process, FALSE, (DWORD)(limit_ms - spent), QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + 1)
            return result;
        pump_messages();
    }
}

int main(int argc, char *argv[]) {
    int width, height;
    const char *close_file, *screensaver, *switch_text;
    HWND host, control;
    unsigned long long xid = 0;
    char command[MAX_PATH * 2 + 64];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    DWORD code;
    ULONGLONG closed_at;

    if (argc < 5 || argc > 6) {
        fprintf(stderr, "usage: preview-host.exe WIDTH HEIGHT CLOSE_FILE SCREENSAVER [/p|/p:]\n");
        return 2;
    }
    width = atoi(argv[1]);
    height = atoi(argv[2]);
    close_file = argv[3];
    screensaver = argv[4];
    switch_text = argc > 5 ? argv[5] : "/p";

    host = make_window("PreviewHost", HOST_COLOUR, WS_POPUP | WS_VISIBLE, 40, 40, width + 2 * MARGIN,
                       height + 2 * MARGIN, NULL);
    control = host ? make_window("PreviewControl", CONTROL_COLOUR, WS_CHILD | WS_VISIBLE, MARGIN, MARGIN, width,
                                 height, host)
                   : NULL;
    if (!control) {
        fprintf(stderr, "preview-host: could not create the windows (error %lu)\n", GetLastError());
        return 2;
    }
    UpdateWindow(host);
    pump_messages();
    share_x_window(host, control, &xid);
    printf("host 0x%llx %d\ncontrol %llu\n", xid, MARGIN, (unsigned long long)(ULONG_PTR)control);
    fflush(stdout);

    snprintf(command, sizeof command, "\"%s\" %s%s%llu", screensaver, switch_text,
             switch_text[strlen(switch_text) - 1] == ':' ? "" : " ", (unsigned long long)(ULONG_PTR)control);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "preview-host: could not start %s (error %lu)\n", command, GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);

    while (GetFileAttributesA(close_file) == INVALID_FILE_ATTRIBUTES) {
        if (wait_pumping(process.hProcess, CLOSE_POLL_MS) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &code);
            printf("ended by itself with exit code %lu\n", code);
            return 1;
        }
    }

    closed_at = GetTickCount64();
    DestroyWindow(host);
    if (wait_pumping(process.hProcess, EXIT_WAIT_MS) != WAIT_OBJECT_0) {
        printf("still running %d ms after the window was closed\n", EXIT_WAIT_MS);
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    GetExitCodeProcess(process.hProcess, &code);
    printf("exit %lu after %llu ms\n", code, GetTickCount64() - closed_at);
    return code == 0 ? 0 : 1;
}

/* Test helper that reads a setup program's window under wine as a user sees
 * it. Waits for a visible top-level window whose title starts with TITLE
 * (and, with --wait or --click, for a visible, enabled button with that
 * label, its & left out), then prints the window and its visible controls,
 * one a line, in UTF-8:
 *     window|TITLE
 *     control|CLASS|ID|TEXT        (line breaks in TEXT written as \n)
 *     picture|ID|WIDTHxHEIGHT      (a static control that shows a bitmap)
 * --capture FILE saves what the screen shows of the first picture as a
 * 24-bit BMP; --click LABEL then clicks the button.
 *
 * Usage: window-controls.exe TITLE [--capture FILE] [--wait LABEL | --click LABEL]
 * Built with: x86_64-w64-mingw32-gcc -municode window-controls.c -lgdi32
 * Exit code 0; 1 when the window or the button does not appear within
 * 30 s, or the picture cannot be saved; 2 for a wrong command line. */
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#define WAIT_MS 30000
#define MAX_TEXT 4096

struct Search {
    const wchar_t* title;
    HWND found;
};

struct ButtonSearch {
    const wchar_t* label;
    HWND found;
};

static void print_utf8(const wchar_t* text)
{
    char out[4 * MAX_TEXT];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL) > 0)
        fputs(out, stdout);
}

/* The text on one line: CR dropped, LF written as the two characters \n. */
static void print_one_line(const wchar_t* text)
{
    wchar_t line[2 * MAX_TEXT];
    size_t n = 0;
    for (const wchar_t* c = text; *c && n + 2 < sizeof line / sizeof line[0]; ++c) {
        if (*c == L'\r')
            continue;
        if (*c == L'\n') {
            line[n++] = L'\\';
            line[n++] = L'n';
        } else {
            line[n++] = *c;
        }
    }
    line[n] = 0;
    print_utf8(line);
}

static BOOL CALLBACK find_window(HWND window, LPARAM data)
{
    struct Search* search = (struct Search*)data;
    wchar_t title[MAX_TEXT];
    if (!IsWindowVisible(window) || GetWindowTextW(window, title, MAX_TEXT) == 0)
        return TRUE;
    if (wcsncmp(title, search->title, wcslen(search->title)) != 0)
        return TRUE;
    search->found = window;
    return FALSE;
}

static void without_ampersands(const wchar_t* text, wchar_t* out, size_t size)
{
    size_t n = 0;
    for (; *text && n + 1 < size; ++text)
        if (*text != L'&')
            out[n++] = *text;
    out[n] = 0;
}

static BOOL CALLBACK find_button(HWND control, LPARAM data)
{
    struct ButtonSearch* search = (struct ButtonSearch*)data;
    wchar_t class_name[64];
    wchar_t text[MAX_TEXT];
    wchar_t label[MAX_TEXT];
    if (!IsWindowVisible(control) || !IsWindowEnabled(control))
        return TRUE;
    GetClassNameW(control, class_name, 64);
    if (_wcsicmp(class_name, L"Button") != 0)
        return TRUE;
    GetWindowTextW(control, text, MAX_TEXT);
    without_ampersands(text, label, MAX_TEXT);
    if (wcscmp(label, search->label) != 0)
        return TRUE;
    search->found = control;
    return FALSE;
}

static BOOL is_picture(HWND control)
{
    wchar_t class_name[64];
    GetClassNameW(control, class_name, 64);
    return _wcsicmp(class_name, L"Static") == 0 &&
           (GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP;
}

static HWND first_picture;

static BOOL CALLBACK print_control(HWND control, LPARAM unused)
{
    wchar_t class_name[64];
    wchar_t text[MAX_TEXT];
    RECT r;
    (void)unused;
    if (!IsWindowVisible(control))
        return TRUE;
    GetClassNameW(control, class_name, 64);
    GetWindowTextW(control, text, MAX_TEXT);
    fputs("control|", stdout);
    print_utf8(class_name);
    printf("|%d|", GetDlgCtrlID(control));
    print_one_line(text);
    putchar('\n');
    if (is_picture(control) && GetWindowRect(control, &r)) {
        printf("picture|%d|%ldx%ld\n", GetDlgCtrlID(control), r.right - r.left, r.bottom - r.top);
        if (!first_picture)
            first_picture = control;
    }
    return TRUE;
}

/* The control's pixels as the screen shows them, bottom row first. */
static int capture(HWND control, const char* path)
{
    RECT r;
    if (!GetWindowRect(control, &r))
        return 0;
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    const int stride = (width * 3 + 3) & ~3;
    BITMAPINFOHEADER header = {sizeof header, width, height, 1, 24, BI_RGB, (DWORD)(stride * height), 0, 0, 0, 0};
    void* pixels = NULL;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, (BITMAPINFO*)&header, DIB_RGB_COLORS, &pixels, NULL, 0);
    int ok = 0;
    if (bitmap && pixels) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
        GdiFlush();
        SelectObject(memory, previous);
    }
    FILE* file = ok ? fopen(path, "wb") : NULL;
    if (file) {
        BITMAPFILEHEADER file_header = {0x4D42, (DWORD)(sizeof(BITMAPFILEHEADER) + sizeof header + header.biSizeImage),
                                        0, 0, (DWORD)(sizeof(BITMAPFILEHEADER) + sizeof header)};
        ok = fwrite(&file_header, sizeof file_header, 1, file) == 1 && fwrite(&header, sizeof header, 1, file) == 1 &&
             fwrite(pixels, header.biSizeImage, 1, file) == 1;
        ok = fclose(file) == 0 && ok;
    } else {
        ok = 0;
    }
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return ok;
}

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* label = NULL;
    int click = 0;
    const wchar_t* capture_path = NULL;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (wcscmp(argv[i], L"--click") == 0 || wcscmp(argv[i], L"--wait") == 0) {
            label = argv[i + 1];
            click = wcscmp(argv[i], L"--click") == 0;
        } else if (wcscmp(argv[i], L"--capture") == 0)
            capture_path = argv[i + 1];
        else
            argc = 0;
    }
    if (argc < 2 || argc % 2 != 0) {
        fputs("usage: window-controls.exe TITLE [--capture FILE] [--wait LABEL | --click LABEL]\n", stderr);
        return 2;
    }
    struct Search search = {argv[1], NULL};
    struct ButtonSearch button = {label, NULL};
    for (int waited = 0; waited < WAIT_MS; waited += 100) {
        search.found = NULL;
        button.found = NULL;
        EnumWindows(find_window, (LPARAM)&search);
        if (search.found && label)
            EnumChildWindows(search.found, find_button, (LPARAM)&button);
        if (search.found && (!label || button.found))
            break;
        Sleep(100);
    }
    if (!search.found) {
        fputs("window-controls: no such window\n", stderr);
        return 1;
    }
    wchar_t title[MAX_TEXT];
    GetWindowTextW(search.found, title, MAX_TEXT);
    fputs("window|", stdout);
    print_one_line(title);
    putchar('\n');
    EnumChildWindows(search.found, print_control, 0);
    fflush(stdout);
    if (capture_path) {
        char path[MAX_PATH];
        WideCharToMultiByte(CP_ACP, 0, capture_path, -1, path, sizeof path, NULL, NULL);
        if (!first_picture || !capture(first_picture, path)) {
            fputs("window-controls: no picture to capture\n", stderr);
            return 1;
        }
    }
    if (label && !button.found) {
        fputs("window-controls: no such button\n", stderr);
        return 1;
    }
    if (click)
        PostMessageW(button.found, BM_CLICK, 0, 0);
    return 0;
}

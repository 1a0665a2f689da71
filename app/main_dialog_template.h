// The main dialog's template, in dialog units: its size and each control's x, y, width, height.
// One table for both windows: res/win32/trelvik.rc places the native controls with it and the
// Qt dialog lays its widgets out from it. Macros only, as the resource compiler reads this too.
#pragma once

#define TRELVIK_MAIN_DIALOG_SIZE 538, 185

#define TRELVIK_RECT_CANCEL 463, 157, 50, 14
#define TRELVIK_RECT_GROUP_JSON 7, 7, 374, 171
#define TRELVIK_RECT_GROUP_NETWORK 387, 7, 144, 171
#define TRELVIK_RECT_UDP_SEND 401, 157, 50, 14
#define TRELVIK_RECT_EDIT_JSON 12, 18, 363, 153
#define TRELVIK_RECT_IP_TARGET 396, 22, 81, 11
#define TRELVIK_RECT_EDIT_PORT 488, 22, 37, 12
#define TRELVIK_RECT_STATIC_COLON 481, 22, 8, 11
#define TRELVIK_RECT_CHK_GZIP 397, 40, 42, 13
#define TRELVIK_RECT_STATIC_STATUS 397, 56, 61, 8
#define TRELVIK_RECT_CHK_SAVE_FILE 439, 40, 41, 13
#define TRELVIK_RECT_CHK_BATCH 397, 74, 43, 10
#define TRELVIK_RECT_EDIT_THREAD_COUNT 431, 93, 56, 12
#define TRELVIK_RECT_STATIC_THREAD_COUNT 397, 94, 35, 8
#define TRELVIK_RECT_EDIT_INTERVAL 431, 107, 56, 12
#define TRELVIK_RECT_STATIC_INTERVAL 397, 108, 35, 8
#define TRELVIK_RECT_STATIC_THREAD_RANGE 490, 94, 27, 8
#define TRELVIK_RECT_STATIC_INTERVAL_RANGE 490, 108, 31, 8
#define TRELVIK_RECT_STATIC_SENT_COUNT 433, 128, 87, 8
#define TRELVIK_RECT_STATIC_SENT_LABEL 397, 127, 35, 8

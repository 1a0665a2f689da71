// Resource and control ids of trelvik.exe, shared by the resource script and the native window.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_TRELVIK_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_BTN_UDP_SEND 1000
#define IDC_EDIT_JSON 1001
#define IDC_IP_TARGET 1002
#define IDC_EDIT_PORT 1003
#define IDC_CHK_GZIP 1004
#define IDC_STATIC_STATUS 1005
#define IDC_CHK_SAVE_FILE 1007
#define IDC_CHK_BATCH 1008
#define IDC_EDIT_THREAD_COUNT 1009
#define IDC_EDIT_INTERVAL 1010
#define IDC_STATIC_SENT_COUNT 1011
// Made at opening, not in the template: what did not arrive, under the sent count.
#define IDC_STATIC_SEND_PROBLEMS 1012

// The system menu's About item; the system keeps the low four bits of a command for itself.
#define IDM_ABOUTBOX 0x0010

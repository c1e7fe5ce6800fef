// The one header through which product code reaches the Windows API.
//
// On Windows it is the SDK as mingw-w64 ships it. Elsewhere it is our own declaration of the
// subset the product uses, implemented by platform/host/.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// WINMM and COMCTL32 are delay-loaded. Declared without dllimport, the calls name each function's
// own stub in the delay-import library, which keeps that member's load thunk in the link: i386 GNU
// ld 2.40 drops the thunk of a member reached only through its import slot and leaves the slot 0.
#ifndef _WINMM_
#define _WINMM_
#endif
#ifndef _COMCTL32_
#define _COMCTL32_
#endif
// clang-format off
#include <windows.h>
#include <mmsystem.h>
#include <commctrl.h>
#include <dbt.h>
#include <delayimp.h>
// clang-format on
#else
// clang-format off
#include "platform/host/api/types.h"
#include "platform/host/api/kernel32.h"
#include "platform/host/api/user32.h"
#include "platform/host/api/comctl32.h"
#include "platform/host/api/winmm.h"
#include "platform/host/api/advapi32.h"
// clang-format on
#endif

#pragma once

// One turn of a spin-wait: tells the processor this thread only waits (less power, the other
// hyper-thread of the core runs), so a waiter does not slow down the holder it waits for.
inline void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

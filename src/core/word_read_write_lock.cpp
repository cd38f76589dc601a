#include "core/word_read_write_lock.h"

// The slow paths: count this thread as waiting, then take the lock as soon as the word lets it,
// sleeping on the word while it does not. The count goes away in the same compare-and-swap that
// takes the lock, so an unlock that saw it always has somebody to wake.

void CxWordReadWriteLock::WaitToRead() noexcept
{
    uint32_t word = m_word.fetch_add(kOneWaitingReader, std::memory_order_relaxed) + kOneWaitingReader;
    for (;;)
    {
        if ((word & kKeepsReadersOut) != 0)
        {
            m_word.wait(word, std::memory_order_relaxed);
            word = m_word.load(std::memory_order_relaxed);
            continue;
        }
        if (m_word.compare_exchange_weak(word, word - kOneWaitingReader + kOneReader, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return;
    }
}

void CxWordReadWriteLock::WaitToWrite() noexcept
{
    uint32_t word = m_word.fetch_add(kOneWaitingWriter, std::memory_order_relaxed) + kOneWaitingWriter;
    for (;;)
    {
        if ((word & (kWriter | kReaderMask)) != 0)
        {
            m_word.wait(word, std::memory_order_relaxed);
            word = m_word.load(std::memory_order_relaxed);
            continue;
        }
        if (m_word.compare_exchange_weak(word, (word - kOneWaitingWriter) | kWriter, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return;
    }
}

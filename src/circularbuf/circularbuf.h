// A ring of 16-bit samples for one producer thread and one consumer thread.
//
// The ring keeps only the books: two free-running 32-bit counters (tail: elements put in, head: elements
// taken out), the size mask and two optional lock callbacks. The storage is the caller's array of a
// power-of-two size. Element n of the stream lives at index n AND sizeMask, so indexing stays continuous
// when a counter wraps at 2^32. The producer alone advances tail, the consumer alone advances head; the
// ring never stops a producer that runs more than size elements ahead: the fill level then exceeds size,
// the oldest unread elements are lost, and CIRBUF_GetStatus says CIRBUF_DATA_LOST.
//
// After a loss the consumer never reads what the producer has overwritten: its next run first passes over
// the fewest whole frames (runs of a length the consumer gives) that reach the oldest element still held,
// so that what it takes is in order, never repeated, and each element at the same place in its frame as
// the element it replaces. The elements passed over are told to the consumer, which counts them lost.
//
// Locking: when the callbacks are set, both sides take them around every run of elements they move
// (CIRBUF_PutRun, CIRBUF_TakeRun), and the query functions take them around their two counter loads.
// No ring function calls another one while it holds the lock, and the lock is never held around anything
// but counter and memory work.
#pragma once

#include <atomic>
#include <cstdint>

typedef std::uint32_t CIRBUF_IndexType;

struct CIRBUF_Param {
    std::atomic<CIRBUF_IndexType> head; // taken out since init or flush; wraps freely
    std::atomic<CIRBUF_IndexType> tail; // put in since init or flush; wraps freely
    CIRBUF_IndexType sizeMask;          // size - 1
    CIRBUF_IndexType overflowMask;      // ~sizeMask
    void (*EnterCriticalSection)();
    void (*LeaveCriticalSection)();
};

enum CIRBUF_Error : int {
    CIRBUF_NO_ERROR = 0,
    CIRBUF_BUFFER_EMPTY = 1,
    CIRBUF_BUFFER_FULL = 2,
    CIRBUF_DATA_LOST = 3,
    CIRBUF_OPERATION_INCOMPLETE = 4,
};

// Empties the ring and sets its size (a power of two); leaves the callbacks as they are.
void CIRBUF_Init(const CIRBUF_IndexType _dataSize, CIRBUF_Param *_pParam);
// Empties the ring, under the lock.
void CIRBUF_Flush(CIRBUF_Param *_pParam);
// Room left: 0 after an overrun.
CIRBUF_IndexType CIRBUF_GetEmptySize(CIRBUF_Param *_pParam);
// Elements held, never more than the size.
CIRBUF_IndexType CIRBUF_GetDataSize(CIRBUF_Param *_pParam);
CIRBUF_Error CIRBUF_GetStatus(CIRBUF_Param *_pParam);
// The counters, read without the lock.
CIRBUF_IndexType CIRBUF_GetInDataTotal(CIRBUF_Param *_pParam);
CIRBUF_IndexType CIRBUF_GetOutDataTotal(CIRBUF_Param *_pParam);

// Producer: stores count elements from src at tail, under one lock, in at most two copies. Room is not
// consulted: a producer that must not overwrite checks CIRBUF_GetEmptySize first. Returns the status as
// the run left the ring, decided under the same lock: a consumer that takes data right after the run
// cannot hide an overrun from the producer, as a later CIRBUF_GetStatus could.
CIRBUF_Error CIRBUF_PutRun(CIRBUF_Param *_pParam, std::int16_t *_storage, const std::int16_t *_src,
                           CIRBUF_IndexType _count);
// Consumer: moves up to maxCount elements from head into dst, under one lock, stopping when head reaches
// tail; returns how many it moved. When the producer had overwritten unread elements, head first passes
// over the fewest whole frames of _frameLength elements (at least 1) that reach the oldest element still
// held, and *_skipped receives how many elements it passed over (0 without a loss). Without _skipped, a
// run that finds a loss moves nothing and leaves head where it is: a consumer that cannot tell its caller
// of a loss at that point stops before it.
CIRBUF_IndexType CIRBUF_TakeRun(CIRBUF_Param *_pParam, const std::int16_t *_storage, std::int16_t *_dst,
                                CIRBUF_IndexType _maxCount, CIRBUF_IndexType *_skipped = nullptr,
                                CIRBUF_IndexType _frameLength = 1);
// Consumer: passes over count unread elements without copying them, under the lock. For a consumer whose
// own wider counts tell that it has fallen so far behind that the counters' difference has wrapped (2^32
// elements unread), which a run cannot see: count must not exceed what is unread.
void CIRBUF_Skip(CIRBUF_Param *_pParam, std::uint64_t _count);

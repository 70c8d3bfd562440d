// The ring's books and its two run copies; see circularbuf.h for the contract.
#include "circularbuf.h"

#include <cstring>

namespace {

struct Counters {
    CIRBUF_IndexType head;
    CIRBUF_IndexType tail;
};

// A ring without callbacks runs unlocked and relies on the acquire and release order of the
// counters alone.
void Lock(const CIRBUF_Param *p) {
    if (p->EnterCriticalSection) p->EnterCriticalSection();
}

void Unlock(const CIRBUF_Param *p) {
    if (p->LeaveCriticalSection) p->LeaveCriticalSection();
}

Counters ReadCounters(CIRBUF_Param *p) {
    Lock(p);
    // Braces evaluate left to right, so head is loaded before tail. Without callbacks, a producer
    // or consumer moving in between can then make the fill level too high, but never negative.
    Counters c{p->head.load(std::memory_order_acquire), p->tail.load(std::memory_order_acquire)};
    Unlock(p);
    return c;
}

// Modular: also right after tail has wrapped and is numerically below head.
CIRBUF_IndexType FillLevel(CIRBUF_Param *p) {
    Counters c = ReadCounters(p);
    // With head at 0xFFFFFFFE and tail wrapped to 3, the unsigned difference is still 5.
    return c.tail - c.head;
}

CIRBUF_Error StatusOfFillLevel(const CIRBUF_Param *p, CIRBUF_IndexType d) {
    if (d == 0) return CIRBUF_BUFFER_EMPTY;
    // Subtracting 1 keeps an exactly full ring out of the loss case. For size 8, d = 8 gives 7 and
    // no overflow bit, so it falls through to full, while d = 9 gives 8 and is a loss.
    if (((d - 1) & p->overflowMask) != 0) return CIRBUF_DATA_LOST;
    if ((d & p->sizeMask) != 0) return CIRBUF_NO_ERROR;
    return CIRBUF_BUFFER_FULL;
}

} // namespace

void CIRBUF_Init(const CIRBUF_IndexType _dataSize, CIRBUF_Param *_pParam) {
    _pParam->head.store(0);
    _pParam->tail.store(0);
    _pParam->sizeMask = _dataSize - 1;
    // For size 8 the masks are 7 and ~7, so a fill level has an overflow bit set exactly when it
    // is 8 or more.
    _pParam->overflowMask = ~_pParam->sizeMask;
}

void CIRBUF_Flush(CIRBUF_Param *_pParam) {
    Lock(_pParam);
    _pParam->tail.store(0);
    _pParam->head.store(0);
    Unlock(_pParam);
}

CIRBUF_IndexType CIRBUF_GetEmptySize(CIRBUF_Param *_pParam) {
    CIRBUF_IndexType d = FillLevel(_pParam);
    // A full ring already has an overflow bit set and gives 0 here. An empty one gives sizeMask +
    // 1, the whole size.
    return (d & _pParam->overflowMask) != 0 ? 0 : _pParam->sizeMask - d + 1;
}

CIRBUF_IndexType CIRBUF_GetDataSize(CIRBUF_Param *_pParam) {
    CIRBUF_IndexType d = FillLevel(_pParam);
    return (d & _pParam->overflowMask) != 0 ? _pParam->sizeMask + 1 : d;
}

CIRBUF_Error CIRBUF_GetStatus(CIRBUF_Param *_pParam) {
    return StatusOfFillLevel(_pParam, FillLevel(_pParam));
}

CIRBUF_IndexType CIRBUF_GetInDataTotal(CIRBUF_Param *_pParam) {
    return _pParam->tail.load(std::memory_order_relaxed);
}

CIRBUF_IndexType CIRBUF_GetOutDataTotal(CIRBUF_Param *_pParam) {
    return _pParam->head.load(std::memory_order_relaxed);
}

CIRBUF_Error CIRBUF_PutRun(CIRBUF_Param *_pParam, std::int16_t *_storage, const std::int16_t *_src,
                           CIRBUF_IndexType _count) {
    const CIRBUF_IndexType size = _pParam->sizeMask + 1;
    Lock(_pParam);
    CIRBUF_IndexType tail = _pParam->tail.load(std::memory_order_relaxed);
    // A run longer than the ring only leaves its last size elements behind.
    if (_count > size) {
        // Tail moves on by the dropped part too, so the totals and the index of each kept element
        // come out as if all had been stored. With size 8, tail 3 and 20 elements, tail becomes
        // 15, the last 8 are copied from index 7, and tail ends at 23.
        tail += _count - size;
        _src += _count - size;
        _count = size;
    }
    const CIRBUF_IndexType start = tail & _pParam->sizeMask;
    // The first copy stops at the end of the storage: size 8, start 6 and 5 elements give 2 here
    // and 3 at index 0.
    const CIRBUF_IndexType first = _count < size - start ? _count : size - start;
    std::memcpy(_storage + start, _src, first * sizeof(std::int16_t));
    // Most runs do not reach the end of the storage.
    if (first != _count) std::memcpy(_storage, _src + first, (_count - first) * sizeof(std::int16_t));
    // Stored after the copies, with release, so that a consumer that loads this tail with acquire
    // also sees the samples below it.
    _pParam->tail.store(tail + _count, std::memory_order_release);
    const CIRBUF_IndexType d = tail + _count - _pParam->head.load(std::memory_order_acquire);
    Unlock(_pParam);
    return StatusOfFillLevel(_pParam, d);
}

namespace {

// Elements head passes over to reach the oldest held element in whole frames; 0 without a loss. A frame
// is shorter than the ring, so that this never reaches tail.
CIRBUF_IndexType LostBeforeRun(CIRBUF_IndexType held, CIRBUF_IndexType size, CIRBUF_IndexType frameLength) {
    if (held <= size) return 0;
    const CIRBUF_IndexType overwritten = held - size;
    if (frameLength <= 1) return overwritten;
    // Rounds up to whole frames: 13 held in a ring of 8 means 5 overwritten, and with frames of 3
    // head passes over 6, leaving 7 to read.
    return (overwritten + frameLength - 1) / frameLength * frameLength;
}

} // namespace

CIRBUF_IndexType CIRBUF_TakeRun(CIRBUF_Param *_pParam, const std::int16_t *_storage, std::int16_t *_dst,
                                CIRBUF_IndexType _maxCount, CIRBUF_IndexType *_skipped,
                                CIRBUF_IndexType _frameLength) {
    const CIRBUF_IndexType size = _pParam->sizeMask + 1;
    Lock(_pParam);
    CIRBUF_IndexType head = _pParam->head.load(std::memory_order_relaxed);
    CIRBUF_IndexType held = _pParam->tail.load(std::memory_order_acquire) - head;
    const CIRBUF_IndexType lost = LostBeforeRun(held, size, _frameLength);
    // Both counters are still untouched here, so a later call with _skipped finds the same loss
    // and can report it.
    if (!_skipped && lost != 0) {
        Unlock(_pParam);
        return 0;
    }
    head += lost;
    held -= lost;
    if (_skipped) *_skipped = lost;
    const CIRBUF_IndexType count = held < _maxCount ? held : _maxCount;
    const CIRBUF_IndexType start = head & _pParam->sizeMask;
    const CIRBUF_IndexType first = count < size - start ? count : size - start;
    std::memcpy(_dst, _storage + start, first * sizeof(std::int16_t));
    if (first != count) std::memcpy(_dst + first, _storage, (count - first) * sizeof(std::int16_t));
    // Head moves only after the copy is done, with release, so that a producer that sees the room
    // through CIRBUF_GetEmptySize does not overwrite samples still being read.
    _pParam->head.store(head + count, std::memory_order_release);
    Unlock(_pParam);
    return count;
}

void CIRBUF_Skip(CIRBUF_Param *_pParam, std::uint64_t _count) {
    Lock(_pParam);
    // Only the count's low bits move a counter that wraps at 2^32.
    const CIRBUF_IndexType head = _pParam->head.load(std::memory_order_relaxed);
    _pParam->head.store(head + static_cast<CIRBUF_IndexType>(_count), std::memory_order_release);
    Unlock(_pParam);
}

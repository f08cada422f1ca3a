#pragma once

// Thrown by value by the foundation containers and strings on misuse or exhausted memory.
enum eKxException {
    eKxExceptionNoMemory = 1,
    eKxExceptionOutOfRange = 2,
    eKxExceptionBadIterator = 3,
};

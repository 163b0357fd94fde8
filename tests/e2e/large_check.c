// SPDX-License-Identifier: Zlib
/* The program of the large-data setup (large_data.py): started by the loader, it
 * checks the two files beside it, byte for byte, and writes what it found to the
 * file named by LARGE_CHECK_LOG, one line per file:
 *
 *   big.bin ok SIZE            every byte as made, SIZE bytes in all
 *   big.bin bad at OFFSET      the first 8-byte word that is not
 *   after.txt ok SIZE          COUNT times the line AFTER_LINE
 *
 * big.bin holds, at every offset o that is a multiple of 8, the little-endian
 * word o + 0x0101010101010101 where o lies within 64 KiB of a multiple of
 * 256 MiB or in the last 64 KiB, and zeros elsewhere: a block that lands at
 * another place shows its own offset, and the file is made sparse. Sizes and
 * offsets are counted in 64 bits, so the check holds past 2 and 4 GiB on 32-bit
 * Windows too. Plain C for mingw-w64.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MARK_EVERY (1ull << 28)
#define MARK_SPAN (1ull << 16)
#define WORD_BASE 0x0101010101010101ull
#define AFTER_LINE "after the large entry, past 2 GiB in the setup\r\n"

static char g_folder[1024];

static FILE* OpenBeside(const char* name) {
    char path[1200];
    snprintf(path, sizeof path, "%s%s", g_folder, name);
    return fopen(path, "rb");
}

static void CheckBig(FILE* log) {
    FILE* f = OpenBeside("big.bin");
    if (!f) {
        fprintf(log, "big.bin missing\n");
        return;
    }
    /* The size first, so that the marked tail can be told. */
    unsigned long long size = 0;
    static unsigned char buf[1 << 20];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) size += got;
    rewind(f);
    unsigned long long at = 0;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
        if (got % 8 != 0) {
            fprintf(log, "big.bin bad at %llu\n", at + got - got % 8);
            fclose(f);
            return;
        }
        for (size_t i = 0; i < got; i += 8, at += 8) {
            unsigned long long word = 0;
            for (int b = 7; b >= 0; --b) word = (word << 8) | buf[i + (size_t)b];
            const unsigned long long in = at % MARK_EVERY;
            const int marked = in < MARK_SPAN || in >= MARK_EVERY - MARK_SPAN || at + MARK_SPAN >= size;
            if (word != (marked ? at + WORD_BASE : 0)) {
                fprintf(log, "big.bin bad at %llu\n", at);
                fclose(f);
                return;
            }
        }
    }
    fclose(f);
    fprintf(log, "big.bin ok %llu\n", at);
}

static void CheckAfter(FILE* log) {
    FILE* f = OpenBeside("after.txt");
    if (!f) {
        fprintf(log, "after.txt missing\n");
        return;
    }
    const size_t n = strlen(AFTER_LINE);
    char line[128];
    unsigned long long size = 0;
    size_t got;
    while ((got = fread(line, 1, n, f)) > 0) {
        if (got != n || memcmp(line, AFTER_LINE, n) != 0) {
            fprintf(log, "after.txt bad at %llu\n", size);
            fclose(f);
            return;
        }
        size += got;
    }
    fclose(f);
    fprintf(log, "after.txt ok %llu\n", size);
}

int main(int argc, char** argv) {
    (void)argc;
    const char* logName = getenv("LARGE_CHECK_LOG");
    if (!logName) return 2;
    /* The folder this program was started from: the files lie beside it. */
    snprintf(g_folder, sizeof g_folder, "%s", argv[0]);
    char* cut = strrchr(g_folder, '\\');
    if (!cut) cut = strrchr(g_folder, '/');
    if (cut) cut[1] = 0;
    else g_folder[0] = 0;
    FILE* log = fopen(logName, "wb");
    if (!log) return 3;
    CheckBig(log);
    CheckAfter(log);
    return fclose(log) == 0 ? 0 : 4;
}

// SPDX-License-Identifier: Zlib
/* A stand-in for the programs that a setup carries, for the end-to-end tests.
 *
 * Started by the loader, it appends what it sees to the log file named by
 * E2E_PROBE_LOG (the loader hands its environment on to the programs it starts):
 * one JSON object per line, a "start" record as soon as it runs and an "end"
 * record just before it exits. The start record holds its own path (argv[0]),
 * its argument count, the current directory, the permission bits of the folder
 * it was started from, and every entry of that folder, files with their size and
 * a 64-bit FNV-1a hash of their bytes and their permission bits. Each record carries the number of records already in the log and the
 * time, so that the order of the programs can be read back.
 *
 * What it does in between is chosen by its own file name, whose parts are split
 * at '_' and '.':
 *   sleepN   sleep N milliseconds
 *   gate     wait (at most two minutes) until the file named by E2E_PROBE_GATE
 *            exists, so that a test decides when the program ends
 *   touch    create "<own name>.left" beside itself
 *   exitN    end with exit code N (the loader does not read it)
 * For example "first_sleep300.exe" sleeps 300 ms, "leave_touch.exe" leaves a file.
 *
 * Written in plain C against what both the C library of Linux and the one of
 * mingw-w64 offer, so that the same source builds for every platform.
 */
#define _DEFAULT_SOURCE 1 /* usleep from unistd.h in strict C on Linux */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* A growing text buffer; the program ends when memory runs out. */
typedef struct {
    char* data;
    size_t len;
    size_t cap;
} Text;

static void Put(Text* t, const char* s, size_t n) {
    if (t->len + n + 1 > t->cap) {
        size_t cap = t->cap ? t->cap * 2 : 1024;
        while (cap < t->len + n + 1) cap *= 2;
        char* grown = (char*)realloc(t->data, cap);
        if (!grown) exit(90);
        t->data = grown;
        t->cap = cap;
    }
    memcpy(t->data + t->len, s, n);
    t->len += n;
    t->data[t->len] = 0;
}

static void PutStr(Text* t, const char* s) { Put(t, s, strlen(s)); }

static void PutFormat(Text* t, const char* format, unsigned long long value) {
    char buf[64];
    snprintf(buf, sizeof buf, format, value);
    PutStr(t, buf);
}

/* A JSON string; bytes above 127 go out as \u00XX, so the text stays ASCII. */
static void PutJson(Text* t, const char* s) {
    PutStr(t, "\"");
    for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
        if (*p == '"' || *p == '\\') {
            char esc[2] = {'\\', (char)*p};
            Put(t, esc, 2);
        } else if (*p < 0x20 || *p > 0x7E) {
            PutFormat(t, "\\u%04llx", *p);
        } else {
            Put(t, (const char*)p, 1);
        }
    }
    PutStr(t, "\"");
}

/* FNV-1a, 64 bits, of the file's bytes; -1 in *size when it cannot be read. */
static unsigned long long HashFile(const char* path, long long* size) {
    unsigned long long h = 14695981039346656037ull;
    *size = -1;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    long long n = 0;
    unsigned char buf[8192];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            h ^= buf[i];
            h *= 1099511628211ull;
        }
        n += (long long)got;
    }
    if (!ferror(f)) *size = n;
    fclose(f);
    return h;
}

static int CompareNames(const void* a, const void* b) {
    return strcmp(*(char* const*)a, *(char* const*)b);
}

/* "files": [{"name", "size", "fnv"}...] and "dirs": [names] of `dir`, sorted. */
static void PutListing(Text* t, const char* dir) {
    char** names = NULL;
    size_t count = 0, cap = 0;
    DIR* d = opendir(dir);
    if (d) {
        struct dirent* e;
        while ((e = readdir(d)) != NULL) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            if (count == cap) {
                cap = cap ? cap * 2 : 16;
                char** grown = (char**)realloc(names, cap * sizeof *names);
                if (!grown) exit(90);
                names = grown;
            }
            names[count] = (char*)malloc(strlen(e->d_name) + 1);
            if (!names[count]) exit(90);
            strcpy(names[count++], e->d_name);
        }
        closedir(d);
    }
    if (count) qsort(names, count, sizeof *names, CompareNames);

    Text dirs = {0};
    PutStr(t, "\"files\":[");
    PutStr(&dirs, "\"dirs\":[");
    int firstFile = 1, firstDir = 1;
    for (size_t i = 0; i < count; ++i) {
        Text path = {0};
        PutStr(&path, dir);
        PutStr(&path, "/");
        PutStr(&path, names[i]);
        struct stat st;
        const int statted = stat(path.data, &st) == 0;
        if (statted && S_ISDIR(st.st_mode)) {
            if (!firstDir) PutStr(&dirs, ",");
            PutJson(&dirs, names[i]);
            firstDir = 0;
        } else {
            long long size;
            const unsigned long long h = HashFile(path.data, &size);
            if (!firstFile) PutStr(t, ",");
            PutStr(t, "{\"name\":");
            PutJson(t, names[i]);
            char sizeText[32];
            snprintf(sizeText, sizeof sizeText, ",\"size\":%lld", size);
            PutStr(t, sizeText);
            PutFormat(t, ",\"fnv\":\"%016llx\"", h);
            PutFormat(t, ",\"mode\":\"%03llo\"}", statted ? (unsigned long long)(st.st_mode & 0777) : 0);
            firstFile = 0;
        }
        free(path.data);
        free(names[i]);
    }
    free(names);
    PutStr(t, "],");
    PutStr(&dirs, "]");
    PutStr(t, dirs.data);
    free(dirs.data);
}

/* Records already in the log: one per line. */
static unsigned long long CountRecords(const char* log) {
    unsigned long long lines = 0;
    FILE* f = fopen(log, "rb");
    if (!f) return 0;
    int c;
    while ((c = fgetc(f)) != EOF)
        if (c == '\n') ++lines;
    fclose(f);
    return lines;
}

static void SleepMs(unsigned long ms) {
    while (ms >= 1000) {  /* usleep takes less than a second on some systems */
        usleep(999999);
        ms -= 1000;
    }
    if (ms) usleep((unsigned)(ms * 1000));
}

/* Appends one record, in one write, so that records of programs running at the
 * same time do not mix, and under a lock file made with O_EXCL (which both systems
 * make in one step): an append under Windows is a seek to the end and a write, so
 * two programs ending at the same moment would otherwise count the same records
 * and write over each other. A lock that stays (its maker killed) is waited for
 * ten seconds at the most. */
static void Append(const char* log, Text* record) {
    Text lock = {0};
    PutStr(&lock, log);
    PutStr(&lock, ".lock");
    int held = -1;
    for (int i = 0; i < 2000 && held < 0; ++i) {
        held = open(lock.data, O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (held < 0) SleepMs(5);
    }
    Text line = {0};
    PutStr(&line, "{\"seq\":");
    PutFormat(&line, "%llu", CountRecords(log));
    PutFormat(&line, ",\"time\":%llu,", (unsigned long long)time(NULL));
    PutStr(&line, record->data);
    PutStr(&line, "}\n");
    FILE* f = fopen(log, "ab");
    if (!f) exit(91);
    setvbuf(f, NULL, _IOFBF, line.len + 1);
    if (fwrite(line.data, 1, line.len, f) != line.len || fclose(f) != 0) exit(92);
    free(line.data);
    if (held >= 0) {
        close(held);
        remove(lock.data);
    }
    free(lock.data);
}

/* Whether `part` is `word` alone (value null) or `word` followed by digits, which
 * go to *value. */
static int Part(const char* part, const char* word, unsigned long* value) {
    const size_t n = strlen(word);
    if (strncmp(part, word, n) != 0) return 0;
    if (!value) return part[n] == 0;
    if (part[n] < '0' || part[n] > '9') return 0;
    char* end;
    *value = strtoul(part + n, &end, 10);
    return *end == 0;
}

int main(int argc, char** argv) {
    const char* log = getenv("E2E_PROBE_LOG");
    if (!log || !*log) return 99;
    const char* self = argc > 0 && argv[0] ? argv[0] : "";

    /* The folder and the name of the program. */
    const char* base = self;
    for (const char* p = self; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    Text dir = {0};
    if (base == self)
        PutStr(&dir, ".");
    else
        Put(&dir, self, (size_t)(base - self - 1));

    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) strcpy(cwd, "?");

    Text record = {0};
    PutStr(&record, "\"event\":\"start\",\"name\":");
    PutJson(&record, base);
    PutStr(&record, ",\"self\":");
    PutJson(&record, self);
    PutFormat(&record, ",\"argc\":%llu,\"cwd\":", (unsigned long long)argc);
    PutJson(&record, cwd);
    struct stat dirStat;
    const unsigned long long dirMode = stat(dir.data, &dirStat) == 0 ? (unsigned long long)(dirStat.st_mode & 0777) : 0;
    PutFormat(&record, ",\"dirmode\":\"%03llo\",", dirMode);
    PutListing(&record, dir.data);
    Append(log, &record);

    /* The behaviour switches, in the order of the name's parts. */
    int exitCode = 0;
    Text name = {0};
    PutStr(&name, base);
    for (char* part = strtok(name.data, "_."); part; part = strtok(NULL, "_.")) {
        unsigned long value;
        if (Part(part, "sleep", &value)) {
            SleepMs(value);
        } else if (Part(part, "exit", &value)) {
            exitCode = (int)value;
        } else if (Part(part, "touch", NULL)) {
            Text left = {0};
            PutStr(&left, dir.data);
            PutStr(&left, "/");
            PutStr(&left, base);
            PutStr(&left, ".left");
            FILE* f = fopen(left.data, "wb");
            if (!f || fputs("left behind by ", f) < 0 || fputs(base, f) < 0 || fclose(f) != 0)
                return 93;
            free(left.data);
        } else if (Part(part, "gate", NULL)) {
            const char* gate = getenv("E2E_PROBE_GATE");
            struct stat st;
            for (int waited = 0; gate && waited < 120000 && stat(gate, &st) != 0; waited += 20)
                SleepMs(20);
        }
    }

    record.len = 0;
    PutStr(&record, "\"event\":\"end\",\"name\":");
    PutJson(&record, base);
    Append(log, &record);
    free(record.data);
    free(name.data);
    free(dir.data);
    return exitCode;
}

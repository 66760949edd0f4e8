/* A bit-error test from start to end: open an instrument, initialise it, set the line rate
 * and one generator and checker pattern on every channel, capture for a few seconds with a
 * line a second per channel, stop.
 *
 *   capture [OPTIONS]                      starts the simulator (bertsim) on loopback and tests it
 *   capture [OPTIONS] ADDRESS [SECONDS]    tests the instrument at ADDRESS
 *
 *   --rate GBPS      line rate in Gb/s (default 25.78125)
 *   --pattern TYPE   pattern type of the generators and checkers (default 5; the checkers
 *                    take types 0 and 2 to 8)
 */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <libgen.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bertdrive.h"

#define NO_CAPTURE 5
#define MAX_RECORDS 1024
#define DEFAULT_RATE 25.78125
#define DEFAULT_PATTERN 5

static void pause_ms(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) == -1 && errno == EINTR) {
    }
}

/* An executable bertsim in dir + below; 0 when there is none or the path does not fit. */
static int simulator_in(const char* dir, size_t dirLength, const char* below, char* path, size_t size)
{
    int n = snprintf(path, size, "%.*s%s/bertsim", (int)dirLength, dir, below);
    return n > 0 && (size_t)n < size && access(path, X_OK) == 0;
}

/* bertsim next to this program, where the build puts it, or on the PATH (an installed one). */
static int find_simulator(char* path, size_t size)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const char* dir = dirname(self);
        if (simulator_in(dir, strlen(dir), "", path, size) ||
            simulator_in(dir, strlen(dir), "/../tests/sim", path, size))
            return 1;
    }
    const char* search = getenv("PATH");
    while (search != NULL && *search != '\0') {
        const char* end = strchr(search, ':');
        size_t length = end ? (size_t)(end - search) : strlen(search);
        /* An empty entry means the current directory. */
        if (length == 0 ? simulator_in(".", 1, "", path, size) : simulator_in(search, length, "", path, size))
            return 1;
        search = end ? end + 1 : NULL;
    }
    return 0;
}

/* Starts bertsim on the first loopback address where it can serve; 0 when none. */
static pid_t start_simulator(char* address, size_t size, int seconds)
{
    char path[PATH_MAX];
    if (!find_simulator(path, sizeof path)) {
        fprintf(stderr, "capture: the simulator bertsim was found neither next to this program nor on the PATH\n");
        return 0;
    }
    char lifetime[16];
    snprintf(lifetime, sizeof lifetime, "%d", seconds + 30);
    for (int host = 2; host < 12; ++host) {
        snprintf(address, size, "127.0.0.%d", host);
        pid_t pid = fork();
        if (pid < 0)
            return 0;
        if (pid == 0) {
            execl(path, path, "--address", address, "--seconds", lifetime, (char*)NULL);
            _exit(127);
        }
        pause_ms(300);
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == 0)
            return pid; /* still serving */
    }
    fprintf(stderr, "capture: the simulator could not serve on any loopback address\n");
    return 0;
}

static void stop_simulator(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, NULL, 0);
    }
}

struct options {
    double rate;
    int pattern;
    const char* address; /* NULL: start the simulator */
    int seconds;
};

static void usage(void)
{
    fprintf(stderr, "usage: capture [--rate GBPS] [--pattern TYPE] [ADDRESS [SECONDS]]\n"
                    "  --rate GBPS      line rate in Gb/s (default %.10g)\n"
                    "  --pattern TYPE   generator and checker pattern type (default %d)\n",
            DEFAULT_RATE, DEFAULT_PATTERN);
}

/* 0 when the command line cannot be used. */
static int parse_options(int argc, char** argv, struct options* o)
{
    o->rate = DEFAULT_RATE;
    o->pattern = DEFAULT_PATTERN;
    o->address = NULL;
    o->seconds = 5;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        char* end = NULL;
        if (strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
            o->rate = strtod(argv[++i], &end);
            if (*end != '\0' || !(o->rate > 0.0))
                return 0;
        } else if (strcmp(argv[i], "--pattern") == 0 && i + 1 < argc) {
            long type = strtol(argv[++i], &end, 10);
            if (*end != '\0' || type < 0 || type > 16)
                return 0;
            o->pattern = (int)type;
        } else if (argv[i][0] == '-') {
            return 0;
        } else if (positional == 0) {
            o->address = argv[i];
            ++positional;
        } else if (positional == 1) {
            o->seconds = atoi(argv[i]);
            if (o->seconds < 1)
                o->seconds = 5;
            ++positional;
        } else {
            return 0;
        }
    }
    return 1;
}

static uint16_t channel_mask(uint16_t board)
{
    switch (board) {
    case 6301:
    case 6307:
    case 6311:
    case 7160:
        return 0x00FF;
    default:
        return 0x000F;
    }
}

/* The line rate (committed: the instrument re-applies its channels) and the patterns. */
static int set_up_test(qxbertmgr_instance* instance, uint16_t mask, const struct options* o)
{
    double rate = o->rate;
    if (qxbertmgr_setLinerate(instance, &rate, true) != 0) {
        fprintf(stderr, "capture: the instrument refused the line rate %.10g Gb/s\n", o->rate);
        return 0;
    }
    PatternConfigRecord pattern;
    memset(&pattern, 0, sizeof pattern);
    pattern.patternType = o->pattern;
    int channels = 0;
    for (int c = 0; c < 16; ++c) {
        if (!(mask & (1u << c)))
            continue;
        if (qxbertmgr_setTxPattern(instance, c, pattern, false) != 0 ||
            qxbertmgr_setRxPattern(instance, c, pattern, false) != 0) {
            fprintf(stderr, "capture: the instrument refused pattern type %d on channel %d\n", o->pattern, c);
            return 0;
        }
        ++channels;
    }
    printf("line rate %.10g Gb/s; generator and checker pattern type %d on channels 0-%d\n", o->rate, o->pattern,
           channels - 1);
    return 1;
}

static void print_record(int second, const BERDataRecord* r)
{
    for (int c = 0; c < 8; ++c) {
        if (!r->ber.channelPresent[c])
            continue;
        printf("%3d s  channel %d  %-8s  bits %14llu  errors %10llu  ", second, c,
               r->ber.locked[c] ? "locked" : "no lock", (unsigned long long)r->ber.reportedBits[c],
               (unsigned long long)r->ber.totalBitErrors[c]);
        /* A channel that never locked has no ratio to show. */
        if (r->ber.reportedBits[c] > 0)
            printf("BER %.3e\n", r->ber.totalBer[c]);
        else
            printf("BER -\n");
    }
    fflush(stdout);
}

int main(int argc, char** argv)
{
    struct options opts;
    if (!parse_options(argc, argv, &opts)) {
        usage();
        return 2;
    }
    char address[64] = "";
    int seconds = opts.seconds;
    pid_t simulator = 0;
    if (opts.address != NULL) {
        snprintf(address, sizeof address, "%s", opts.address);
    } else {
        simulator = start_simulator(address, sizeof address, seconds);
        if (simulator == 0)
            return 1;
    }

    int result = 1;
    BERDataRecord* records = calloc(MAX_RECORDS, sizeof *records);
    qxbertmgr_instance* instance = qxbertmgr_createInstance();
    if (records == NULL || instance == NULL) {
        fprintf(stderr, "capture: out of memory\n");
        goto done;
    }
    if (qxbertmgr_openConnection(instance, address) != 0) {
        fprintf(stderr, "capture: no instrument answers at %s (ports 6653 and 7)\n", address);
        goto done;
    }
    InstanceParams params;
    memset(&params, 0, sizeof params);
    snprintf(params.instanceName, sizeof params.instanceName, "capture example");
    BoardInfoRecord info;
    if (qxbertmgr_initializeInstance(instance, params) != 0 || qxbertmgr_getInfo(instance, &info) != 0) {
        fprintf(stderr, "capture: the instrument at %s could not be initialised\n", address);
        goto done;
    }
    printf("instrument at %s: board %u, firmware 0x%04X\n", address, (unsigned)info.boardId,
           (unsigned)info.firmwareVersion);
    const uint16_t mask = channel_mask(info.boardId);
    if (!set_up_test(instance, mask, &opts))
        goto done;
    printf("capturing for %d s\n", seconds);

    /* Without keep-all only the latest cycle's first record waits: its totals are the run's. */
    qxbertmgr_startBER(instance, mask, false);
    int delivered = 0;
    for (int second = 1; second <= seconds; ++second) {
        pause_ms(1000);
        int count = 0;
        int status = qxbertmgr_getAvailableBERData(instance, records, &count);
        if (status == NO_CAPTURE) {
            fprintf(stderr, "capture: the instrument ended the capture\n");
            break;
        }
        if (status == 0 && count > 0) {
            print_record(second, &records[count - 1]);
            ++delivered;
        } else {
            printf("%3d s  no new results\n", second);
        }
    }
    qxbertmgr_stopBER(instance);
    qxbertmgr_closeConnection(instance);
    if (delivered > 0) {
        printf("capture stopped\n");
        result = 0;
    } else {
        fprintf(stderr, "capture: no results arrived\n");
    }

done:
    qxbertmgr_destroyInstance(instance);
    free(records);
    stop_simulator(simulator);
    return result;
}

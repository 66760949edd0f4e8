/* A test from start to end: open an instrument, initialise it, set the line rate, the eye
 * mode and one generator and checker pattern on every channel, read the configuration
 * back, optionally switch FEC on, capture for a few seconds with a line a second per
 * channel (or per FEC link), stop. Plain C99 with POSIX.
 *
 *   capture [OPTIONS]                      starts the simulator (bertsim) on loopback and tests it
 *   capture [OPTIONS] ADDRESS [SECONDS]    tests the instrument at ADDRESS
 *
 *   --board ID       board the simulator plays (default 6307; not with ADDRESS)
 *   --rate GBPS      line rate in Gb/s of bits (default: 53.125 on the boards whose clock
 *                    takes it, else 25.78125)
 *   --eye MODE       PAM4 or NRZ (default: PAM4 at 53.125 Gb/s, else NRZ)
 *   --pattern TYPE   pattern type of the generators and checkers (default 5; the checkers
 *                    take types 0 and 2 to 8)
 *   --fec MODE       captures in FEC mode MODE: a name of IBERT_FECMODE (with or without
 *                    the prefix), its number, or "auto" for one that suits the board;
 *                    NONE switches FEC off. Without it the instrument keeps its FEC mode.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <libgen.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bertdrive.h"

#define NO_CAPTURE 5
#define MAX_RECORDS 1024
#define SIMULATOR_BOARD 6307
#define PAM4_RATE 53.125
#define NRZ_RATE 25.78125
#define DEFAULT_PATTERN IBERT_PATTERNTYPE_5
#define FEC_AUTO (-2)
#define NO_FEC_OPTION (-3)

static void pause_ms(long ms)
{
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    while (nanosleep(&t, &t) == -1 && errno == EINTR) {
    }
}

/* ---- The simulator ------------------------------------------------------------------ */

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
        const char* dir;
        self[n] = '\0';
        dir = dirname(self);
        if (simulator_in(dir, strlen(dir), "", path, size) ||
            simulator_in(dir, strlen(dir), "/../tests/sim", path, size))
            return 1;
    }
    {
        const char* search = getenv("PATH");
        while (search != NULL && *search != '\0') {
            const char* end = strchr(search, ':');
            size_t length = end ? (size_t)(end - search) : strlen(search);
            /* An empty entry means the current directory. */
            if (length == 0 ? simulator_in(".", 1, "", path, size) : simulator_in(search, length, "", path, size))
                return 1;
            search = end ? end + 1 : NULL;
        }
    }
    return 0;
}

/* Starts bertsim playing `board` on the first loopback address where it can serve; 0 when none. */
static pid_t start_simulator(int board, char* address, size_t size, int seconds)
{
    char path[PATH_MAX];
    char lifetime[16];
    char boardText[16];
    int host;
    if (!find_simulator(path, sizeof path)) {
        fprintf(stderr, "capture: the simulator bertsim was found neither next to this program nor on the PATH\n");
        return 0;
    }
    snprintf(lifetime, sizeof lifetime, "%d", seconds + 30);
    snprintf(boardText, sizeof boardText, "%d", board);
    for (host = 2; host < 12; ++host) {
        pid_t pid;
        int status = 0;
        snprintf(address, size, "127.0.0.%d", host);
        pid = fork();
        if (pid < 0)
            return 0;
        if (pid == 0) {
            execl(path, path, "--address", address, "--board", boardText, "--seconds", lifetime, (char*)NULL);
            _exit(127);
        }
        pause_ms(300);
        if (waitpid(pid, &status, WNOHANG) == 0)
            return pid; /* still serving */
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
            break; /* it refused its arguments (it said why) */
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

/* ---- Names of the settings ------------------------------------------------------------ */

struct fec_name {
    const char* name;
    IBERT_FECMODE mode;
};

#define FEC_NAME(suffix) { #suffix, IBERT_FECMODE_##suffix }
static const struct fec_name fec_names[] = {
    FEC_NAME(NONE),
    FEC_NAME(RS544_400G_X4),
    FEC_NAME(RS544_200G_X2),
    FEC_NAME(2),
    FEC_NAME(RS544_100G_X1),
    FEC_NAME(RS544_100G_X4),
    FEC_NAME(RS544_100G_X2),
    FEC_NAME(RS528_100G_X1),
    FEC_NAME(RS544_50G_X1),
    FEC_NAME(RS544_50G_X2),
    FEC_NAME(RS528_50G_X1),
    FEC_NAME(RS528_25G_X1),
    FEC_NAME(RS544_25G_X1),
    FEC_NAME(20),
    FEC_NAME(21),
    FEC_NAME(22),
    FEC_NAME(23),
    FEC_NAME(24),
    FEC_NAME(25),
    FEC_NAME(26),
    FEC_NAME(KALO_CW1280_25G),
    FEC_NAME(KALO_RS528_25G),
    FEC_NAME(KALO_RS544_25G),
    FEC_NAME(KALO_CW1280_50G),
    FEC_NAME(KALO_RS528_50G),
    FEC_NAME(KALO_RS544_50G),
    FEC_NAME(KALO_CW1280_100G),
    FEC_NAME(KALO_RS528_100G),
    FEC_NAME(KALO_RS544_100G),
    FEC_NAME(KALO_CW1280_200G),
    FEC_NAME(KALO_RS528_200G),
    FEC_NAME(KALO_RS544_200G),
};
#define FEC_NAMES (sizeof fec_names / sizeof fec_names[0])

static const char* fec_mode_name(int mode)
{
    size_t i;
    for (i = 0; i < FEC_NAMES; ++i)
        if ((int)fec_names[i].mode == mode)
            return fec_names[i].name;
    return "(unnamed)";
}

/* A name of the enumeration (the prefix IBERT_FECMODE_ may be left out), a number, or
 * "auto"; 0 when it is none of these. */
static int parse_fec_mode(const char* text, int* mode)
{
    const char* prefix = "IBERT_FECMODE_";
    char* end = NULL;
    long number;
    size_t i;
    if (strcasecmp(text, "auto") == 0) {
        *mode = FEC_AUTO;
        return 1;
    }
    if (strncasecmp(text, prefix, strlen(prefix)) == 0)
        text += strlen(prefix);
    for (i = 0; i < FEC_NAMES; ++i) {
        if (strcasecmp(text, fec_names[i].name) == 0) {
            *mode = fec_names[i].mode;
            return 1;
        }
    }
    number = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || number < -1 || number > 63)
        return 0;
    *mode = (int)number;
    return 1;
}

static const char* eye_mode_name(int eyeMode)
{
    return eyeMode == IBERT_EYEMODE_PAM4 ? "PAM4" : eyeMode == IBERT_EYEMODE_NRZ ? "NRZ" : "other";
}

/* ---- The boards ------------------------------------------------------------------- */

static int has_eight_channels(uint16_t board)
{
    return board == 6301 || board == 6307 || board == 6311 || board == 7160;
}

/* The E and EN boards, whose clock takes the PAM4 rates 46 to 58 Gb/s. */
static int takes_pam4_rates(uint16_t board)
{
    return board == 6303 || board == 6307 || board == 6309 || board == 6311;
}

/* A FEC mode the board takes at this line rate; IBERT_FECMODE_NONE when it has none. */
static IBERT_FECMODE fec_mode_for(uint16_t board, double rate)
{
    if (takes_pam4_rates(board))
        return rate > 30.0 ? IBERT_FECMODE_RS544_50G_X1 : IBERT_FECMODE_RS544_25G_X1;
    switch (board) {
    case 6301:
        return IBERT_FECMODE_KALO_RS528_25G;
    case 6305:
    case 7160:
        return IBERT_FECMODE_20;
    default:
        return IBERT_FECMODE_NONE;
    }
}

/* ---- Options -------------------------------------------------------------------------- */

struct options {
    int board;       /* the simulator's */
    double rate;     /* 0: the board's default */
    int eyeMode;     /* -1: the rate's default */
    int pattern;
    int fecMode;     /* NO_FEC_OPTION, FEC_AUTO or a mode */
    const char* address; /* NULL: start the simulator */
    int seconds;
};

static void usage(FILE* out)
{
    size_t i;
    fprintf(out,
            "usage: capture [--board ID] [--rate GBPS] [--eye PAM4|NRZ] [--pattern TYPE] [--fec MODE]\n"
            "               [ADDRESS [SECONDS]]\n"
            "Without ADDRESS it starts the simulator bertsim on loopback and tests that.\n"
            "  --board ID       board the simulator plays (default %d; see bertsim --help)\n"
            "  --rate GBPS      line rate in Gb/s of bits (default %.10g where the board takes it, else %.10g)\n"
            "  --eye MODE       PAM4 (two bits a symbol) or NRZ (default PAM4 above 30 Gb/s, else NRZ)\n"
            "  --pattern TYPE   generator and checker pattern type (default %d)\n"
            "  --fec MODE       capture in a FEC mode (NONE: FEC off): auto, a number, or one of\n",
            SIMULATOR_BOARD, PAM4_RATE, NRZ_RATE, (int)DEFAULT_PATTERN);
    for (i = 1; i < FEC_NAMES; ++i)
        fprintf(out, "%s%s%s%s", i % 4 == 1 ? "                   " : "", fec_names[i].name,
                i + 1 < FEC_NAMES ? "," : "", i % 4 == 0 || i + 1 == FEC_NAMES ? "\n" : " ");
}

/* 0 when the command line cannot be used. */
static int parse_options(int argc, char** argv, struct options* o)
{
    int positional = 0;
    int boardGiven = 0;
    int i;
    o->board = SIMULATOR_BOARD;
    o->rate = 0.0;
    o->eyeMode = -1;
    o->pattern = DEFAULT_PATTERN;
    o->fecMode = NO_FEC_OPTION;
    o->address = NULL;
    o->seconds = 5;
    for (i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : NULL;
        char* end = NULL;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            usage(stdout);
            exit(0);
        } else if (strcmp(arg, "--board") == 0 && value != NULL) {
            long board = strtol(value, &end, 10);
            if (*end != '\0' || board < 0 || board > 65535)
                return 0;
            o->board = (int)board;
            boardGiven = 1;
            ++i;
        } else if (strcmp(arg, "--rate") == 0 && value != NULL) {
            o->rate = strtod(value, &end);
            if (*end != '\0' || !(o->rate > 0.0))
                return 0;
            ++i;
        } else if (strcmp(arg, "--eye") == 0 && value != NULL) {
            if (strcasecmp(value, "PAM4") == 0)
                o->eyeMode = IBERT_EYEMODE_PAM4;
            else if (strcasecmp(value, "NRZ") == 0)
                o->eyeMode = IBERT_EYEMODE_NRZ;
            else
                return 0;
            ++i;
        } else if (strcmp(arg, "--pattern") == 0 && value != NULL) {
            long type = strtol(value, &end, 10);
            if (*end != '\0' || type < IBERT_PATTERNTYPE_0 || type > IBERT_PATTERNTYPE_16)
                return 0;
            o->pattern = (int)type;
            ++i;
        } else if (strcmp(arg, "--fec") == 0 && value != NULL) {
            if (!parse_fec_mode(value, &o->fecMode))
                return 0;
            ++i;
        } else if (arg[0] == '-') {
            return 0;
        } else if (positional == 0) {
            o->address = arg;
            ++positional;
        } else if (positional == 1) {
            o->seconds = atoi(arg);
            if (o->seconds < 1)
                o->seconds = 5;
            ++positional;
        } else {
            return 0;
        }
    }
    if (boardGiven && o->address != NULL) {
        fprintf(stderr, "capture: --board chooses the simulator's board; the instrument at %s reports its own\n",
                o->address);
        return 0;
    }
    return 1;
}

/* ---- The test -------------------------------------------------------------------- */

/* The line rate (committed: the instrument re-applies its channels), the eye mode and the
 * patterns; then the configuration as the instrument holds it now. */
static int set_up_test(qxbertmgr_instance* instance, uint16_t board, uint16_t mask, const struct options* o)
{
    double rate = o->rate > 0.0 ? o->rate : takes_pam4_rates(board) ? PAM4_RATE : NRZ_RATE;
    const double requested = rate;
    int eyeMode = o->eyeMode >= 0 ? o->eyeMode : rate > 30.0 ? IBERT_EYEMODE_PAM4 : IBERT_EYEMODE_NRZ;
    PatternConfigRecord pattern;
    ActiveConfigRecord config;
    int c;
    int first = -1;
    int last = -1;
    if (qxbertmgr_setLinerate(instance, &rate, true) != 0) {
        fprintf(stderr, "capture: board %u refused the line rate %.10g Gb/s (see the README's model table)\n",
                (unsigned)board, requested);
        return 0;
    }
    if (qxbertmgr_setEyeMode(instance, eyeMode, true) != 0) {
        fprintf(stderr, "capture: board %u refused eye mode %s\n", (unsigned)board, eye_mode_name(eyeMode));
        return 0;
    }
    memset(&pattern, 0, sizeof pattern);
    pattern.patternType = o->pattern;
    for (c = 0; c < 16; ++c) {
        if (!(mask & (1u << c)))
            continue;
        if (qxbertmgr_setTxPattern(instance, c, pattern, false) != 0 ||
            qxbertmgr_setRxPattern(instance, c, pattern, false) != 0) {
            fprintf(stderr, "capture: the instrument refused pattern type %d on channel %d\n", o->pattern, c);
            return 0;
        }
    }
    memset(&config, 0, sizeof config);
    if (qxbertmgr_getActiveConfig(instance, &config) != 0) {
        fprintf(stderr, "capture: the configuration could not be read back\n");
        return 0;
    }
    for (c = 0; c < 8; ++c) {
        if (!(mask & (1u << c)))
            continue;
        if (config.txPattern[c] != o->pattern || config.rxPattern[c] != o->pattern) {
            fprintf(stderr, "capture: channel %d holds pattern types %d and %d, not %d\n", c, (int)config.txPattern[c],
                    (int)config.rxPattern[c], o->pattern);
            return 0;
        }
        if (first < 0)
            first = c;
        last = c;
    }
    printf("line rate %.10g Gb/s, eye mode %s", config.linerate, eye_mode_name(config.eyeMode));
    if (config.eyeMode == IBERT_EYEMODE_PAM4)
        printf(" (%.10g GBd)", config.linerate / 2);
    printf("; generator and checker pattern type %d on channels %d-%d\n", o->pattern, first, last);
    if (config.eyeMode != eyeMode) {
        fprintf(stderr, "capture: the instrument runs eye mode %s at this rate, not %s\n",
                eye_mode_name(config.eyeMode), eye_mode_name(eyeMode));
        return 0;
    }
    return 1;
}

/* Sets the FEC mode (IBERT_FECMODE_NONE switches FEC off) and checks it in the
 * configuration read back; 0 after a message when that fails. */
static int set_up_fec(qxbertmgr_instance* instance, uint16_t board, int mode)
{
    ActiveConfigRecord config;
    memset(&config, 0, sizeof config);
    if (mode == FEC_AUTO) {
        if (qxbertmgr_getActiveConfig(instance, &config) != 0)
            return 0;
        mode = fec_mode_for(board, config.linerate);
        if (mode == IBERT_FECMODE_NONE) {
            fprintf(stderr, "capture: board %u has no FEC\n", (unsigned)board);
            return 0;
        }
    }
    if (qxbertmgr_setFECMode(instance, mode, IBERT_FECPATTERN_NONE, true) != 0) {
        fprintf(stderr, "capture: board %u refused FEC mode %d (%s) at this line rate and eye mode\n",
                (unsigned)board, mode, fec_mode_name(mode));
        return 0;
    }
    if (qxbertmgr_getActiveConfig(instance, &config) != 0) {
        fprintf(stderr, "capture: the configuration could not be read back\n");
        return 0;
    }
    if (mode == IBERT_FECMODE_NONE) {
        printf("FEC off\n");
        return !config.fecEnabled;
    }
    if (!config.fecEnabled || config.fecMode != mode) {
        /* The E and EN boards take a mode outside PAM4 without switching FEC on. */
        fprintf(stderr, "capture: board %u took FEC mode %s without switching FEC on (FEC needs PAM4 there)\n",
                (unsigned)board, fec_mode_name(mode));
        return 0;
    }
    printf("FEC mode %d (%s), lanes 0x%02X\n", mode, fec_mode_name(mode), (unsigned)config.fecLaneMask);
    return 1;
}

static void print_histogram(const SymbolErrorHistogramRecord* h)
{
    int last = -1;
    int i;
    for (i = 0; i < h->binCount && i < 31; ++i)
        if (h->binTotals[i] != 0)
            last = i;
    printf("         symbol errors per codeword:");
    for (i = 0; i <= last; ++i)
        printf(" %d:%llu", i, (unsigned long long)h->binTotals[i]);
    printf("\n");
}

/* What one record holds since the start, a line a channel or link; 0 when it holds nothing. */
static int print_record(int second, const BERDataRecord* r)
{
    int printed = 0;
    int i;
    for (i = 0; r->ber.valid && i < 8; ++i) {
        if (!r->ber.channelPresent[i])
            continue;
        printf("%3d s  channel %d  %-8s  bits %14llu  errors %10llu  ", second, i,
               r->ber.locked[i] ? "locked" : "no lock", (unsigned long long)r->ber.reportedBits[i],
               (unsigned long long)r->ber.totalBitErrors[i]);
        /* A channel that never locked has no ratio to show. */
        if (r->ber.reportedBits[i] > 0)
            printf("BER %.3e\n", r->ber.totalBer[i]);
        else
            printf("BER -\n");
        ++printed;
    }
    for (i = 0; r->fec.valid && i < 8; ++i) {
        if (!r->fec.channelPresent[i])
            continue;
        printf("%3d s  link %d  %-8s  codewords %12llu  countX %8llu  countY %10llu  ratio X %.3e\n", second, i,
               r->fec.locked[i] ? "locked" : "no lock", (unsigned long long)r->fec.totalCodewordCount[i],
               (unsigned long long)r->fec.totalCountX[i], (unsigned long long)r->fec.totalCountY[i],
               r->fec.totalRatioX[i]);
        print_histogram(&r->fec.histogram[i]);
        ++printed;
    }
    for (i = 0; r->kalo.valid && i < 8; ++i) {
        if (!r->kalo.linkPresent[i])
            continue;
        printf("%3d s  link %d  %-8s  codewords %12llu  countX %8llu  countY %10llu  ratio X %.3e\n", second, i,
               r->kalo.locked[i] ? "locked" : "no lock", (unsigned long long)r->kalo.totalCodewordCount[i],
               (unsigned long long)r->kalo.totalCountX[i], (unsigned long long)r->kalo.totalCountY[i],
               r->kalo.totalRatioX[i]);
        print_histogram(&r->kalo.histogram[i]);
        ++printed;
    }
    for (i = 0; r->extended.valid && i < 8; ++i) {
        if (!r->extended.linkPresent[i])
            continue;
        printf("%3d s  link %d  %-8s  counters %10llu %10llu %10llu\n", second, i,
               r->extended.linkLocked[i] ? "locked" : "no lock", (unsigned long long)r->extended.totalLinkCounter1[i],
               (unsigned long long)r->extended.totalLinkCounter2[i],
               (unsigned long long)r->extended.totalLinkCounter3[i]);
        print_histogram(&r->extended.histogram[i]);
        ++printed;
    }
    fflush(stdout);
    return printed;
}

int main(int argc, char** argv)
{
    struct options opts;
    char address[64] = "";
    pid_t simulator = 0;
    int result = 1;
    BERDataRecord* records = NULL;
    qxbertmgr_instance* instance = NULL;
    InstanceParams params;
    BoardInfoRecord info;
    uint16_t mask;
    int delivered = 0;
    int second;

    if (!parse_options(argc, argv, &opts)) {
        usage(stderr);
        return 2;
    }
    if (opts.address != NULL) {
        snprintf(address, sizeof address, "%s", opts.address);
    } else {
        simulator = start_simulator(opts.board, address, sizeof address, opts.seconds);
        if (simulator == 0)
            return 1;
    }

    records = calloc(MAX_RECORDS, sizeof *records);
    instance = qxbertmgr_createInstance();
    if (records == NULL || instance == NULL) {
        fprintf(stderr, "capture: out of memory\n");
        goto done;
    }
    if (qxbertmgr_openConnection(instance, address) != 0) {
        fprintf(stderr, "capture: no instrument answers at %s (ports 6653 and 7)\n", address);
        goto done;
    }
    memset(&params, 0, sizeof params);
    snprintf(params.instanceName, sizeof params.instanceName, "capture example");
    if (qxbertmgr_initializeInstance(instance, params) != 0 || qxbertmgr_getInfo(instance, &info) != 0) {
        fprintf(stderr, "capture: the instrument at %s could not be initialised\n", address);
        goto done;
    }
    printf("instrument at %s: board %u, firmware 0x%04X\n", address, (unsigned)info.boardId,
           (unsigned)info.firmwareVersion);
    mask = has_eight_channels(info.boardId) ? 0x00FF : 0x000F;
    if (!set_up_test(instance, info.boardId, mask, &opts))
        goto done;
    if (opts.fecMode != NO_FEC_OPTION && !set_up_fec(instance, info.boardId, opts.fecMode))
        goto done;
    printf("capturing for %d s\n", opts.seconds);

    /* Without keep-all only the latest cycle's first record waits: its totals are the run's. */
    qxbertmgr_startBER(instance, mask, false);
    for (second = 1; second <= opts.seconds; ++second) {
        int count = 0;
        int status;
        pause_ms(1000);
        status = qxbertmgr_getAvailableBERData(instance, records, &count);
        if (status == NO_CAPTURE) {
            fprintf(stderr, "capture: the instrument ended the capture\n");
            break;
        }
        if (status == 0 && count > 0 && print_record(second, &records[count - 1]) > 0)
            ++delivered;
        else
            printf("%3d s  no new results\n", second);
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

/*
 * bertdrive: host interface of the bit-error-rate test instrument library.
 *
 * Status. Every function has C linkage; each family reports in its own way:
 *   qxconnection_        1 = success, 0 = failure.
 *   qxbertmgr_, qxtxvr_  0 = success, 1 = failure, but for these:
 *     - the fifteen PM/FM jitter functions (qxbertmgr_EnablePM to qxbertmgr_SetFMPhaseShift):
 *       1 = success, 0 = failure;
 *     - qxbertmgr_getAvailableBERData: 0 = a capture runs and its records were delivered
 *       (perhaps none), 5 = no capture runs (also for a null or unconnected instance), 1 =
 *       nowhere to put them; a count pointer that is not null receives the number delivered,
 *       0 unless the status is 0;
 *     - qxbertmgr_startBER: 0 for any instance that is not null, before and whether or not
 *       the capture then starts (1 for null, when memory runs out, or when no thread can be
 *       created);
 *     - qxbertmgr_startBERCaptureLoop: 0 only when a capture it started was stopped, 1 when
 *       its capture did not start or failed;
 *     - qxbertmgr_SetTXOptimization: 0 whenever the instance has a device (see Instances:
 *       also after qxbertmgr_closeConnection, and whatever the board) and taps is not null;
 *     - qxbertmgr_applyConfiguration and qxbertmgr_commitConfig: always 1 (no model has the
 *       operation behind them).
 *   qxpll_, qxbertmgr_APIVersion, InversePolynomial and the create and destroy functions
 *   answer as their comments say.
 *
 * Instances. Create, open (qxbertmgr_openConnection), then initialise
 * (qxbertmgr_initializeInstance), which reads the instrument's configuration back into the
 * library's copy. Until a read-back has succeeded, every setter of one setting is refused with
 * its failure status and nothing sent, since a commit would re-apply a configuration nothing
 * has filled: the configuration functions from qxbertmgr_setLinerate to
 * qxbertmgr_setNoiseBurstRate below (all but the four getters among them,
 * qxbertmgr_writeAddress and qxbertmgr_readFWOptions), the fifteen jitter functions and
 * qxbertmgr_configureFECLinks. Until then the getters that answer from the copy are refused
 * too (1, output untouched, nothing sent), rather than report an empty copy as the
 * instrument's state: qxbertmgr_getActiveConfig, qxbertmgr_getClockOut,
 * qxbertmgr_getGrayCoding (the copy's eye mode decides whether it asks the instrument) and the
 * two transmit-emulation tap functions; qxbertmgr_getRxStatus and qxbertmgr_getTxStatus read
 * the instrument and are not held back. No capture starts until then either: the thread of
 * qxbertmgr_startBER ends sending nothing, and qxbertmgr_startBERCaptureLoop returns 1. Reading
 * the board information (qxbertmgr_getInfo) fills no configuration. The read-back is the step of qxbertmgr_initializeInstance that
 * follows the board information and the calibration tables; once it has succeeded, all of
 * these stay open for as long as the instance keeps its device: also when that
 * initialisation returns 1 because the option words could not be read, and when a later
 * initialisation fails, whatever step fails. A later one whose read of the channels fails
 * after its read of the common settings succeeded leaves the copy a mix: the common settings
 * (line rate, eye mode, clock, FEC, ...) as newly read, every channel's items as before; the
 * getters answer that mix with success. Only qxbertmgr_openConnection, which chooses a
 * new device, closes them until the next read-back. qxbertmgr_setActiveConfig, which brings a
 * whole configuration, is taken before initialisation too (the getters still wait for a
 * read-back). A null instance, or one without a device (never opened, or
 * whose last qxbertmgr_openConnection could not connect), gets the failure status and nothing
 * is sent. An open that connected keeps its device and socket even when it fails. After a
 * host that never answered the identifier read (see qxbertmgr_openConnection) that device is
 * of no model, with no option words: the calls that read the instrument themselves (board
 * information, option words, monitors, histogram regions, adapter type, a stop) still send
 * and wait their time-outs, qxbertmgr_SetTXOptimization, qxbertmgr_startBER and
 * qxbertmgr_closeConnection return 0, qxbertmgr_getAvailableBERData 5, and every other call
 * gets its failure status with nothing sent.
 * After qxbertmgr_closeConnection the instance keeps its device and what it has read: what
 * answers from that still answers, and every call that needs the instrument fails on the
 * closed link until the next qxbertmgr_openConnection. What still answers:
 * qxbertmgr_getActiveConfig, qxbertmgr_getClockOut and the two
 * transmit-emulation tap functions once the configuration was read back, qxbertmgr_getInfo
 * once the board information was read, qxbertmgr_readFWOptions and the two calibration load
 * functions without force once read, qxbertmgr_SetTXOptimization, the setters that answer
 * success without sending anything (qxbertmgr_setAFETrim beyond the D boards, and outside
 * PAM4 qxbertmgr_setGrayCoding on the QX7120D and qxbertmgr_setFECMode with a mode other than
 * NONE on the E and EN boards, both while the option words are kept), qxbertmgr_startBER,
 * which answers 0 as ever while its capture fails on the closed link, and
 * qxbertmgr_getAvailableBERData, which answers 5. A qxbertmgr_readFWOptions with force that
 * fails, as it does on the closed link, drops the kept option words: qxbertmgr_readFWOptions
 * without force and those two setters then fail too, until the words are read again. Outputs
 * (the pointer arguments a function fills) are written only on success unless the function
 * says otherwise, and a null pointer where the function needs one is refused before anything
 * is sent. Channels are those of the board: 0-7 on an eight-channel board, 0-3 on a
 * four-channel one; every per-channel function refuses any other number with nothing sent.
 *
 * What the instrument keeps. The settings live in the instrument, not in the connection: they
 * stay as they are when a host closes, destroys or opens an instance again (a running capture
 * ends), and qxbertmgr_initializeInstance reads them back instead of resetting them. A host
 * that needs a known state sets it. qxbertmgr_setActiveConfig sets much of it in one call:
 * the clock chip, FEC, line rate, DSP modes, clock source, mode and divider, the mode word
 * (eye mode, gray coding, taps mode; AFE trim and shallow loopback off) and every channel's
 * patterns, checker inversion, transmitter enable, taps, levels, amplitude, error insertion
 * (stopped) and, on the EN boards, noise items. It does not write generator inversion,
 * receiver enables, user patterns, the noise generator's line rate, status and eye mode,
 * CTLE, CDR or jitter: for them the library's copy keeps what it held, and the instrument
 * what its chip reset leaves.
 * The monitor divider may not come back: the read-back takes it from the instrument in clock
 * mode 0, and in clock mode 3 only on the QX7160D and QX7160E; in mode 3 the QX7120B,
 * QX7140B, QX7120D, QX7120E, QX7120EN and QX7160EN report it as 1, and in modes 2 and 4 it
 * is no register figure either (the mode's fixed ratio; 1, or on the B boards in mode 4 the
 * divider the library held). A re-apply in clock mode 0 or 3 (commit, below) writes the
 * library's divider, so on those six models the first re-apply after an initialisation in
 * mode 3 writes 1 over the instrument's divider (a QX7120E's 8 becomes 1 after one committed
 * qxbertmgr_setTapsMode), and one after qxbertmgr_setClockMode moved to mode 0 or 3 writes
 * the figure the earlier mode read back, until qxbertmgr_setMonitorDivider or
 * qxbertmgr_setActiveConfig sets the divider.
 * The FEC lane mask comes back only while the instrument's FEC is on: with FEC off the
 * read-back keeps the mask the copy held (0 on a new device, else the last one
 * qxbertmgr_setFECMode, qxbertmgr_configureFECLinks or qxbertmgr_setActiveConfig set),
 * whatever the register holds. So two instances on one instrument may report different
 * masks, and qxbertmgr_setActiveConfig with the record of qxbertmgr_getActiveConfig writes
 * the kept mask to the instrument.
 *
 * Host values are checked before use. Values outside their enumeration (clock source, clock
 * mode, taps mode, eye mode, DSP mode, AFE trim, FEC mode, FEC pattern, pattern types) and
 * error types outside 0-63 are refused with nothing sent, by the setters and by
 * qxbertmgr_setActiveConfig. The monitor divider is no enumeration:
 * qxbertmgr_setMonitorDivider takes 1-63, 64 and 128, qxbertmgr_setActiveConfig any divider
 * the register holds, 0-65535 (the instrument reports dividers such as 165 and 340 in clock
 * mode 2), so a record's divider of 1000 is written as it is. Rates must be finite and
 * positive; calibration values must be finite; stream counts beyond one 1024-byte packet
 * are refused before anything is copied.
 * Beyond that, the setters of eye mode, gray coding, clock source 0, clock mode, monitor
 * divider, DSP mode, generator and checker patterns and their inversion, FEC mode, error type
 * (qxbertmgr_setErrorPattern, qxbertmgr_setErrorRate) and shallow loopback ask the firmware
 * option words (qxbertmgr_readFWOptions) whether the board offers the value, and refuse it,
 * sending nothing, when they say no. The other setters ask none: qxbertmgr_setLinerate,
 * qxbertmgr_setTapsMode, qxbertmgr_setAFETrim and the noise generator's setters,
 * qxbertmgr_setNoiseEyeMode among them, take any value of their range whatever the option
 * words say, and so does qxbertmgr_setActiveConfig with every field.
 *
 * commit. The setters that take it fall into three groups:
 *   - the mode-word setters (line rate, eye mode, gray coding, taps mode, FEC mode, AFE trim,
 *     shallow loopback), the clock source and the DSP mode: with commit true they add a chip
 *     reset to their request (the DSP mode sends it in a request of its own, after its write)
 *     and then re-apply the configuration the reset made the chip
 *     forget (after a 100 ms pause: the clock mode and, in clock modes 0 and 3, the library's
 *     divider, which is not always the instrument's (see What the instrument keeps), then every
 *     channel's patterns, taps, levels and, on the noise boards, noise level and switch, with
 *     the noise pattern (and for type 10 its burst pattern) of the channels whose noise is
 *     on). Without it they
 *     only write, but for two: the DSP mode, once the instrument took its write, sends a
 *     second request, of no blocks, whose outcome is the call's status; the QX7160EN's
 *     shallow loopback resets and re-applies whatever the flag.
 *   - the noise line rate and noise eye mode re-apply the configuration whatever the flag.
 *   - every other setter ignores the flag: its write takes effect at once.
 *
 * Units. Line rates in Gb/s, the figure each model's rate bands are given in, the same
 * figure in NRZ and PAM4 (a PAM4 line of 26.5625 GBd is 53.125 Gb/s). Clock frequencies in
 * MHz. Times in the capture records in ms. Error-insertion and noise-burst rates in millions
 * a second.
 *
 * The instance lock. Each instance has one recursive lock, held by a call for its exchanges
 * with the instrument, so calls on one instance from several threads are served one at a time:
 * a call waits while another holds the lock. A call that ends a capture or the link (an
 * ending call) waits for it only while the instrument answers: qxbertmgr_stopBER once
 * qxbertmgr_startBER or qxbertmgr_startBERCaptureLoop has been called on the instance (see
 * qxbertmgr_stopBER), qxbertmgr_startBER's restart and qxbertmgr_destroyInstance when they stop
 * a capture, qxbertmgr_closeConnection always, and qxbertmgr_openConnection for the call in
 * progress as it begins: no other call on the instance may run during an open, which then
 * works without the lock, so nothing holds a later call back (see Threads).
 * On a silent instrument an ending call cancels the exchange of the call holding the lock
 * once that exchange has waited about 0.5 s, and goes next. In detail: once the ending call has
 * waited 0.5 s for the lock, it looks at the holder's exchange then and every 20 ms after, and
 * cancels it at the first look that finds it has waited 0.5 s for its reply: at once when the
 * exchange began before the ending call did, else between 0.5 and about 0.52 s into its wait,
 * so a reply that comes just after 0.5 s may still be taken (one held 0.51 s was, in 1 to 4
 * runs of 17). The holding call then fails (its failure status, its later exchanges refused at
 * once; a poll of qxbertmgr_configureFECLinks only ends that call's wait for the links) and
 * the ending call takes the lock next, after any ending call that came before it and
 * cancelled an exchange too. The capture thread does the same with 1.5 s for both waits, and
 * then ends (see How long a call may block); its wait for the lock begins after its 200 ms
 * pause between cycles, so an exchange that began during the pause is cancelled up to about
 * 1.7 s into its wait (a reply held 1.6 s was cancelled 1.51 to 1.60 s into its wait, or
 * taken). An exchange waits for its reply from its request (from the
 * connect, when the link first connects a new socket for it: see Replies) until the bytes the
 * call decodes are in; the time the link spends throwing away stray bytes before the request,
 * and waiting for the rest of the reply and a quiet line after those bytes (200 ms on an
 * instrument that sends nothing more, up to about 2 s while bytes keep coming: see Replies),
 * does not count, and adds as much to the wait of the calls behind it. So an exchange whose
 * decoded bytes come within 0.5 s is not cancelled, however long a call of many exchanges
 * holds the lock (on a loaded host, bytes that come just before then may be taken too late:
 * see How long a call may block).
 * Who goes next. Ending calls and the capture thread take the lock in the order they came,
 * those that cancelled an exchange first, but for one that is letting a call that was waiting
 * before it go first (below): a later one may pass it meanwhile. Every other call that comes
 * after one of them waits behind it; a call that was waiting before them is not held back for
 * as long as they keep coming (once one of them has gone before it, the earliest call then
 * waiting goes before the rest that came after it); other calls are not ordered among
 * themselves. In detail: an
 * ending call comes when it began, for each of its waits for the lock (a close's second wait
 * too), and the capture thread when it began its capture, for its start and every cycle; any
 * other call comes when it begins to wait. Every other call that comes after an ending call or
 * the capture thread waits behind it while it waits for the lock, and once that one has
 * cancelled an exchange every other call does, so no other call starts an exchange in between:
 * however many threads call a silent instrument, an ending call waits for one cancelled
 * exchange (two at most, as below), not one per thread. Once an ending call or the capture
 * thread has taken the lock before a call that was waiting before it came (as one that
 * cancelled an exchange does), the earliest call then waiting comes before every ending call
 * and the capture thread that came after it, except those that have already waited so for
 * another call; each of them (a call over all its waits for the lock, the capture thread over
 * its whole capture) waits so for one call at most, which on a silent instrument adds one
 * cancelled exchange to its wait.
 * Not every call takes the lock. These do not: qxbertmgr_createInstance,
 * qxbertmgr_APIVersion, InversePolynomial, qxbertmgr_startBER and
 * qxbertmgr_destroyInstance but for the stop of a capture still running (they stop it as
 * qxbertmgr_stopBER does, which takes the lock, and wait for the capture thread without it),
 * qxbertmgr_closeConnection until it has so ended the capture (it then takes the lock to
 * close), the two transmit-emulation tap functions (they hold it only to read the taps mode,
 * eye mode and line rate, then compute without it), qxbertmgr_openConnection (it waits for
 * the call in progress, then works without it), qxbertmgr_initializeInstance for its first
 * read of the board information, and qxbertmgr_getAvailableBERData. qxbertmgr_getHistogramData
 * and qxbertmgr_configureFECLinks release it during their pauses, so other calls and the
 * capture thread run between their steps.
 * Ending a capture and waiting for its thread (qxbertmgr_startBER, qxbertmgr_closeConnection,
 * qxbertmgr_destroyInstance, qxbertmgr_openConnection) has a guard of its own, never taken
 * under the lock: these calls end a capture one at a time.
 *
 * Threads. One instance may be used from several threads: its calls are serialised by its
 * lock, with these exceptions: qxbertmgr_openConnection, qxbertmgr_initializeInstance and
 * qxbertmgr_destroyInstance change the instance without the lock, so no other call on the
 * same instance may run meanwhile, and after qxbertmgr_destroyInstance none at all. Every
 * other call may run beside a capture and from any thread. qxbertmgr_startBER,
 * qxbertmgr_stopBER and qxbertmgr_closeConnection may end one capture from any number of
 * threads at once: the capture is stopped, its thread joined once, and each call returns
 * within the time-outs below (qxbertmgr_startBER and qxbertmgr_closeConnection once the
 * thread has ended); a capture that a qxbertmgr_startBER among them starts runs on like any
 * other. Once qxbertmgr_startBER or qxbertmgr_startBERCaptureLoop has been called on the
 * instance (see qxbertmgr_stopBER), a stop that comes while another thread's stop is under way
 * sends none of its own: it waits for that stop and returns its status.
 * qxbertmgr_startBERCaptureLoop runs a capture of its own in its caller's thread: it must not
 * run beside another capture of the same instance, since both would drain the one
 * instrument. Instances share nothing but isTARSA, the version record, the decimal
 * arithmetic of the clock planner and the FFT library of the tap fit. The decimal arithmetic
 * has a rounding mode, which every plan of the clock chip reads (qxbertmgr_setLinerate,
 * qxbertmgr_setActiveConfig, qxpll_Calculate), and sticky status flags, which every plan adds
 * to; both are process-wide words read and changed atomically, so plans made at once never
 * tear them, and the flags of every plan gather in one word. The two transmit-emulation tap
 * functions make and release their FFT plans under one process-wide lock, in the planner of
 * the FFT library (libfftw3f), which is process-wide too: fits of several instances wait for
 * each other there, and a host that makes libfftw3f plans of its own must not do so in
 * another thread while a tap function runs. Separate instances may be driven from separate
 * threads: each has its own connection, lock and copy. Two instances on one instrument still
 * share that instrument, and nothing orders the calls of one against the other's: its
 * registers and settings (each copy follows its own instance's calls only, so a re-apply by
 * one writes its copy over what the other set), its measurement frames and histograms (two
 * captures drain the one instrument), and the steps of several exchanges, between which the
 * other's exchanges may come: a module access (a selection, then separate data exchanges),
 * the clock chip's plan (its addresses, then its values) and every read, change and write
 * back (the mode words, the monitor enable mask, the module's lane controls). So one
 * instrument's module must be driven from one instance at a time, and so must its captures,
 * its clock chip (qxbertmgr_setLinerate, qxbertmgr_setActiveConfig) and the calls that read
 * a word before they write it.
 * The capture thread (one per instance while a capture runs, started by
 * qxbertmgr_startBER) is the library's only background activity: every 200 ms it takes the
 * lock, drains the instrument's measurement frames and queues the records. The qxconnection_
 * functions take no lock: one handle must not be used by two threads at once; the same holds
 * for one planner handle of qxpll_.
 *
 * How long a call may block. The time-outs are per exchange, and a call makes one or several:
 *   - qxconnection_createInstance, and so qxbertmgr_openConnection, probes port 6653, then
 *     port 7, up to 5 s each. Connecting then takes up to 5 s on port 6653; on port 7 the
 *     connect has no time-out of its own and lasts as long as the system's TCP connect (the
 *     probe has just reached the port); the bridge's mode query then waits up to 5 s.
 *   - a register access (of the qxbertmgr_ calls, only the open's identifier read is one)
 *     waits up to 10 s for its reply (5 s on the register bridge); a stream exchange, which
 *     every other qxbertmgr_ and qxtxvr_ request is, up to 100 s. Each of these waits, the
 *     pieces of a reply included, ends at its figure after it began (within the moment the
 *     system takes to wake the thread), on the raw link as under an instance, and
 *     bytes that come after it are not taken as the reply: what the thread receives once the
 *     figure has passed fails the exchange, so on a loaded host a reply that comes within
 *     the moment the system takes to run the thread before the figure may fail too (with every
 *     core busy, replies 0.1-2 ms before the figure failed about one time in six, and failed
 *     calls ended up to 0.2 s after the figure). Sending a
 *     request may wait too, while the instrument takes no bytes: up to 5000 s for a register
 *     access, 500 s for a stream read, 100 s for a stream write, 5 s on the bridge. An
 *     instrument that
 *     stopped answering holds a call that long per exchange, unless a call that ends a
 *     capture or the link, or the capture thread, cancels the exchange (see The instance
 *     lock).
 *   - a reply of a kind not learnt yet (the first of each kind on a connection; see Replies),
 *     a reply whose length changed, and the request after a failed qxconnection_streamReceive
 *     or a bridge reply longer than its length wait 200 ms for a quiet line, up to about 2 s
 *     while stray bytes keep coming.
 *   - the request or qxconnection_streamReceive after an exchange whose reply did not come
 *     whole (its time-out ran out, or it was cancelled), or after a
 *     qxconnection_streamReceive that failed once bytes of its packet had come, on a
 *     connection the instrument keeps open first connects a new socket, up to 5 s on either
 *     port (see Replies).
 *   - a committed setter, the noise line-rate and eye-mode setters, and the QX7160EN's
 *     shallow loopback whatever its flag, pause 100 ms before
 *     re-applying the configuration.
 *   - qxbertmgr_configureFECLinks waits 1.5 to 3.5 s for the FEC links after its reset while
 *     the instrument answers its polls; a poll that fails (no reply, a lost connection, or
 *     cancelled) ends the wait as it fails.
 *   - qxbertmgr_getHistogramData pauses 300 ms after freezing and 10 ms after each region.
 *   - qxbertmgr_openConnection on board 6311 asks up to 25 times, 5 s apart, whether the board
 *     is ready: about two minutes for a board that never is. An ask that fails (no reply
 *     within the stream exchange's 100 s, or a lost connection) ends the asking at once, and
 *     the open fails. On a host that takes the connection and never answers, it ends with
 *     the identifier read's 10 s (see qxbertmgr_openConnection).
 *   - the two transmit-emulation tap functions fit their taps on the host, without the lock;
 *     qxbertmgr_getTxEmulationTapsFromSParams reads a file first.
 * A signal the host catches on the calling thread, whether its handler has interrupted calls
 * restarted or not, ends none of these waits and pauses before its figure. Every wait and
 * pause of the library is timed on the monotonic clock: a step of the wall clock (by the
 * administrator or a time service) neither lengthens nor shortens any of them.
 * During a capture the capture thread holds the instance for at most 1.5 s at a time (the
 * start of a run, or one collection cycle with all its reads and retries), 0.5 s more when
 * that hold ends the run with the run's own stop: any other call on the instance waits at most
 * about 2 s because of the capture, however the instrument behaves.
 * qxbertmgr_getAvailableBERData waits for no exchange, the capture thread's or another call's. A
 * capture ends by itself when a collection cycle fails (the instrument does not answer within
 * 1.5 s, answers out of step or with records the capture cannot read, or the connection is
 * lost): the library tries to stop the instrument (at most 0.5 s; the stop goes out also when
 * the failed exchange was one an ending call cancelled, such as the wait of
 * qxbertmgr_openConnection for the call in progress) and, whether or not that succeeds, no
 * longer captures, so qxbertmgr_getAvailableBERData answers 5 and the setters
 * refused during a capture are accepted again. A capture whose instrument falls silent ends
 * within about 3 s, also while other calls' exchanges hold the lock or wait for it: once the
 * holder's exchange has waited 1.5 s for its reply (up to about 1.7 s, as the capture thread
 * looks: see The instance lock), the capture thread cancels it (that call
 * fails), takes the lock next and the capture ends (up to 1.5 s more when it lets a call that
 * had been waiting since before the capture began go first: see The instance lock).
 * Ending a capture on an instrument that has fallen silent takes about 1 s however many
 * threads call, 0.5 s more when the ending call lets a call that was waiting before it go
 * first; a close then waits for the lock once more, so beside other callers it takes up to
 * about 2 s, and up to about 1 s more when it must stop a capture another thread started
 * meanwhile (the rows below). On an instrument that answers, an ending
 * call waits for the call in progress, however long it is, and then for every call that was
 * already waiting for the lock when it came, each in full.
 * In detail, for qxbertmgr_stopBER, a restart, qxbertmgr_closeConnection and
 * qxbertmgr_destroyInstance (for the first three whatever other threads wait for and however
 * many they are, and however many threads end the capture at once: see The instance lock and
 * Threads; no other call may run during a destroy). The first row is a whole time, and so is
 * every figure said to be "in all" or counted from a moment named; "more" adds to the first
 * row:
 *   silent before the call          about 1 s in all: 0.5 s for the exchange of the call
 *                                   holding the lock, 0.5 s for the stop's reply
 *   lets a call that was waiting    0.5 s more
 *   before it go first
 *   silent in the middle of the     about 1 s from the instrument's last reply, after all
 *   ending call                     the call waited while the instrument answered (a stop
 *                                   30 ms into a qxbertmgr_setActiveConfig answered 0.3 s
 *                                   a reply, silent from 2 s in: about 3.1 s in all)
 *   stray bytes thrown away before, 0.2 s more each (up to about 2 s each while bytes
 *   or a quiet line waited for      keep coming)
 *   after, an exchange waited for
 *   restarts at once                they take turns, each after the first a few
 *                                   milliseconds more; each sends a stop only when the run
 *                                   it ends has gone on to start the instrument, or a start
 *                                   went out with no stop after it (one that comes while
 *                                   another thread's stop is under way waits for that stop
 *                                   instead). On an instrument that answers
 *                                   all but the stops, each stop waits its 0.5 s, so four
 *                                   at once end about 0.5, 1, 1.5 and 2 s after they
 *                                   began. That is the worst case, each run having started
 *                                   the instrument before the next restart came: a restart
 *                                   that ends a run still starting sends no stop, and one
 *                                   whose stop is answered waits only for the answer (on a
 *                                   loaded host runs gave 0.51, 0.52, 1.03 and 1.04 s, 2 to
 *                                   4 stops going out; 0.505 to 0.52 s when only the
 *                                   first stop went unanswered)
 *   qxbertmgr_closeConnection       then waits for the lock once more to close the link:
 *                                   0.5 s more when another call has taken it meanwhile
 *                                   and the instrument is silent (about 1.5 s in all on an
 *                                   instrument that had fallen silent, up to about 2 s;
 *                                   up to about 2.5 s when the close waited for another
 *                                   thread's stop that let a call go first, and then lets
 *                                   one go first itself); when another thread's restart
 *                                   started a capture meanwhile, up to about 1 s more: its
 *                                   exchange cancelled after 0.5 s, then 0.5 s for the
 *                                   stop's reply
 * Behind a call whose exchanges the instrument answers, each within 0.5 s, an ending call
 * waits for that whole call, however many exchanges it makes (a qxtxvr_sequentialWrite of
 * many values, a qxbertmgr_setActiveConfig), and then for each call that was already waiting
 * for the lock when it came, as long as each takes: with every reply held 0.45 s, a stop
 * took about 2.1 s beside four threads polling the monitors, about 3.9 s beside eight.
 * Every figure here holds while the library's threads get the processor: left little of it
 * (at the lowest scheduling priority on a core kept busy, say), they stretch every wait by
 * as long as they are kept waiting (a close on a silent instrument has taken up to about 5 s
 * so), and a reply that came in time may then lose to a cancel.
 *
 * Replies. The library assumes the instrument answers every request with one reply, sends
 * nothing else but the packet qxconnection_streamReceive waits for, and keeps one length for
 * each kind of reply, which on port 6653 the link learns from the first reply of the kind.
 * A reply that comes after its exchange has ended (timed out or cancelled) never reaches a
 * later call: the link replaces the socket it comes on. Bytes that come after a reply are
 * thrown away before the next request, unless they arrive only after that request has looked
 * for them: then they are taken as its reply. In detail: of a reply on port 6653 the link
 * needs only the bytes it decodes: at least 3 to a register access (the value in bytes 1 and
 * 2, low byte first), at least the blocks' bytes to a stream read (end to end from byte 0), at
 * least 1 to a stream write (the acknowledgement is not examined) and to a read of no blocks.
 * What the instrument sends beyond them is its own: nothing, some bytes more, or padding to a
 * whole 1024-byte packet, in one piece or in several. The link learns it per kind of reply
 * (register access, stream read, read of no blocks, acknowledgement) from the first reply of
 * the kind on a connection that can show it: one to a request that needs fewer than 1024 bytes
 * (a reply to a stream read of 1024 bytes is the same padded or not). Such a reply of exactly
 * 1024 bytes is taken for padding to a whole packet; a longer one for as many bytes after the
 * data every time, however many. Until then each reply of the kind is read until the line has
 * been quiet for 200 ms or the instrument has closed the connection after it (a reply to a
 * read of 1024 bytes is then the first 1024 bytes, and what came after them is kept for
 * qxconnection_streamReceive, or thrown away before the next request); once learnt, replies
 * are read to the same length (for stream reads: as many bytes after the data, or a whole
 * packet again) without any wait. Before every request the link looks for bytes that came
 * after the last reply: a reply longer than learnt gives the call the learnt length, and the
 * next request first throws away what came after it, until the line has been quiet for 200 ms,
 * and that kind is learnt again. A reply that stops short of the learnt length once the
 * decoded bytes are in is taken when the line has been quiet for 200 ms, or the instrument has
 * closed the connection, and learnt from.
 * A reply that comes after its exchange ended without it (the exchange's time-out ran out, or
 * it was cancelled), and the rest of a packet whose qxconnection_streamReceive failed once
 * bytes of it had come, never reach a later call: the next request or
 * qxconnection_streamReceive on the link closes the socket and connects a new one to the same
 * port (up to 5 s), keeping what was learnt of the reply lengths, and waits on the new one;
 * the instrument sees that connection end and a new one begin. When the new socket cannot be
 * connected, that call fails, and the next one tries again. A connection the instrument
 * closed stays closed: every later request fails on it.
 * No timing can tell a late piece of one reply from the start of the next: bytes that arrive
 * after the look before a request are taken as the start of its reply. So the link takes an
 * instrument that keeps to one length per kind of reply (exact, a fixed number of bytes more,
 * or padded to a whole packet), sent whole or in pieces (once the decoded bytes are in, each
 * piece within 200 ms of the one before); and a reply that comes longer than learnt when what
 * it adds begins to arrive before the next request, its pieces within 200 ms of each other. It
 * cannot tell from the next reply the rest of a reply that begins to arrive only after the
 * next request has looked, nor bytes the instrument sends of its own accord that arrive after
 * the look: they are taken as the next reply, and that call returns wrong bytes as its reply.
 * A reply buffer receives at most 1024 bytes of the reply; the rest of a longer reply, however
 * long, is read and thrown away. A reply whose bytes beyond the decoded ones keep arriving for
 * more than about 2 s, one with fewer bytes than decoded at its time-out, or, of a kind not
 * learnt yet, a reply to a read of 1024 bytes or a packet qxconnection_streamReceive takes
 * with more than 1024 bytes after its first 1024 (what follows those is kept for
 * qxconnection_streamReceive, and only 1024 bytes of it can be) fails the call. The wait for a
 * quiet line ends at the reply's time-out: a reply of a kind not learnt yet, or one that stops
 * short of the learnt length, whose last bytes come within 200 ms of its time-out fails the
 * call, unless the instrument closes the connection after them before the time-out (so a
 * board identifier that comes whole 0.15 s before its 10 s fails its read: see
 * qxbertmgr_openConnection). After a
 * qxconnection_streamReceive that failed with no byte of a packet come, the next request
 * first throws away whatever arrives until the line has been quiet for 200 ms, and fails if
 * bytes keep arriving for more than about 2 s. On the register
 * bridge (port 7) replies have fixed lengths, 2 bytes to a write and 4 to a read or the mode
 * query, in one piece or several: a shorter reply fails at the time-out, bytes beyond the
 * length fail the call when they come with the reply and are thrown away before the next
 * request when they come later.
 */
#ifndef BERTDRIVE_H
#define BERTDRIVE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(BERTDRIVE_BUILDING)
#define BERTDRIVE_API __attribute__((visibility("default")))
#else
#define BERTDRIVE_API
#endif

/* Enumerations are 32 bits wide in C++ as in C (every value fits an int). */
#ifdef __cplusplus
#define BERTDRIVE_ENUM32 : int32_t
#else
#define BERTDRIVE_ENUM32
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Instrument link -------------------------------------------------
 * The raw link to one instrument: the packet interface on TCP port 6653, or, where only port 7
 * answers, the register bridge, which carries single registers only (its stream functions
 * fail, and with them every qxbertmgr_ and qxtxvr_ request but the open's identifier read).
 * Every reply buffer handed to the link must hold 1024 bytes; after a failed exchange it may
 * hold part of a reply. No lock: one handle, one thread at a time. */

/* Opaque handle of one instrument connection. */
typedef struct qxconnection qxconnection;

typedef int32_t REGACCESS;
#define REGACCESS_READ 0
#define REGACCESS_WRITE 1

/* Register selector: the packet interface uses both fields, the register
 * bridge only the address. */
typedef struct RegisterInfo {
    uint16_t block;
    uint16_t address;
} RegisterInfo;

/* One block of a stream transfer: device address and length in bytes. The packet carries the
 * address in 3 bytes, 0 to 0xFFFFFF: a block at any other address (wider, or negative) is
 * refused (0) with nothing sent, in a read or a write of any command. The packet ends its
 * list of blocks at a length of 0, and the instrument reads the request id just after it, so
 * a block of length 0, wherever it stands, is refused (0) with nothing sent: the instrument
 * would take none of the blocks after it and the wrong id. A negative length is refused
 * likewise. */
typedef struct Block_Info {
    int32_t address;
    int32_t length;
} Block_Info;

/* Probes the IPv4 address on port 6653, then port 7 (5 s each), and returns an
 * unconnected handle for the port that answered: null when neither does, or when address is
 * null, 256 characters or longer, or names no address (then without a probe). The address is
 * read as inet_addr reads it: one to four
 * parts, each decimal, octal (a leading 0) or hexadecimal (0x), so "127.0.58881",
 * "2130765313" and "0x7f.0.230.1" all name 127.0.230.1, and text after a space or tab is
 * ignored. */
BERTDRIVE_API qxconnection* qxconnection_createInstance(const char* address);
/* Releases the handle (nothing for null); it does not close the socket: close first. */
BERTDRIVE_API void qxconnection_destroyInstance(qxconnection* handle);
/* Connects to the port the probe found (up to 5 s on port 6653; on port 7 as long as the
 * system's TCP connect); a closed handle may be opened again, and an open one is closed
 * first (the instrument sees its connection end), so no socket is left behind; a failed open
 * leaves the handle closed. On port 7 it then asks the bridge for its mode and waits up to
 * 5 s for the 4-byte answer: one starting with 01h makes the register accesses go as
 * hexadecimal text, any other as binary, and without one the handle keeps its mode (binary on
 * a new handle). The open succeeds whatever the answer. */
BERTDRIVE_API int qxconnection_openConnection(qxconnection* handle);
/* Closes the socket; the handle stays valid. 0 on a handle closed already or never opened. */
BERTDRIVE_API int qxconnection_closeConnection(qxconnection* handle);
/* One register access (up to 10 s, 5 s on the bridge); op is REGACCESS_READ or
 * REGACCESS_WRITE, and any other value is refused (0) with nothing sent, on either port. For
 * a write buffer[0] holds the value; buffer must have room for 1024 bytes, since the reply
 * lands there: on the packet interface the raw reply (the value in bytes 1 and 2, low byte
 * first), on the bridge the value in buffer[0]. The packet interface carries a block of 0 to
 * 15 and an address of 0 to 0x7FF: any other is refused (0) before anything is sent. The
 * bridge carries every address and ignores the block. */
BERTDRIVE_API int qxconnection_accessRegister(qxconnection* handle, REGACCESS op, RegisterInfo reg,
                                              uint16_t* buffer);
/* Reads the board identifier (register 0x14 of block 0) into *id; on a failed read *id is 0. */
BERTDRIVE_API int qxconnection_readBoardID(qxconnection* handle, uint16_t* id);
/* Waits up to 100 s for one packet the instrument sends unasked (at least 1024 bytes, as long
 * as its replies to a stream read of 1024 bytes); buffer (room for 1024 bytes) receives the
 * first 1024. Bytes that came after the last reply are the packet's start; after an exchange
 * whose reply did not come whole, or a receive that failed once bytes of its packet had come,
 * it waits on a new connection instead (see Replies). */
BERTDRIVE_API int qxconnection_streamReceive(qxconnection* handle, uint8_t* buffer);
/* Reads count blocks (at most 203, their lengths adding up to at most 1024 bytes) in one
 * exchange of up to 100 s; reply (room for 1024 bytes) receives their bytes end to end, then
 * whatever the instrument sent after them, up to 1024 bytes in all (see Replies). A read of no
 * blocks takes whatever the instrument answers.
 * *requestId < 0 takes the connection's rolling counter and receives the id used, also when
 * the exchange then fails; any other value goes out as its low 8 bits (300 as 44), leaving
 * *requestId and the counter as they were. A request that does not fit one packet, or a block
 * the packet cannot carry (an address, or a length of 0: see Block_Info), is refused before
 * anything is sent and before the counter moves.
 * command is meant as 0x00 or 0x10, the space; its low nibble goes out merged with the
 * block-count bits (0x0B for one block, 0x0C for any other count), so 0x04 and 0x0D both
 * go out as 0x0F for one block. */
BERTDRIVE_API int qxconnection_streamRead(qxconnection* handle, uint8_t command, int count, Block_Info* blocks,
                                          uint8_t* reply, int* requestId);
/* Writes count blocks, their bytes taken from data end to end, in one packet of at most 1024
 * bytes, and waits up to 100 s for the acknowledgement; *requestId as for a read. Each block
 * takes length + e bytes of data, e being 2 for command 0x1D and 3 x (command >> 4) for any
 * other (0 for 0x00; 3 for 0x10, the block's 3-byte header before its bytes), so data must
 * hold the sum of these over the blocks. In the packet each block adds 5 bytes to its data
 * bytes, after 3 leading bytes and before 3 closing ones; a request that does not fit, or a
 * block the packet cannot carry (an address, or a length of 0: see Block_Info), is refused
 * before anything is sent and before the counter moves.
 * command is meant as 0x00 or 0x10, or 0x1D, which goes out as it is; the low nibble of any
 * other goes out merged with the block-count bits, as for a read. */
BERTDRIVE_API int qxconnection_streamWrite(qxconnection* handle, uint8_t command, int count, Block_Info* blocks,
                                           uint8_t* data, int* requestId);

/* ---- Clock planner ----------------------------------------------------
 * Plans the instrument's clock chip on the host; nothing is sent. No status: an empty list
 * is the failure. */

/* A new planner handle; null only when memory runs out. */
BERTDRIVE_API void* qxpll_CreateInstance(void);
/* Plans the clock chip for output *foutA (MHz) on the given board (identifier) and variant.
 * The variant counts on boards 6303 and 6309 only, where 268 gives the plan of board 6311 and
 * any other value the board's own; every other board gets one plan whatever the variant.
 * Only *foutA is read: *finA, *finB and *foutB are set to the 156.25 MHz reference before
 * planning, so what they held does not change the plan. On return all four
 * hold the frequencies the plan was made with, inputs and outputs, which may differ from the
 * reference and the request (*finA may be 50 or 20 MHz). The two arrays need room for 504
 * entries; *regCount receives the number of (address, value) pairs, 0 when the request
 * cannot be planned or a pointer is null. */
BERTDRIVE_API void qxpll_Calculate(void* planner, double* finA, double* foutA, double* finB, double* foutB,
                                   uint16_t* regAddresses, uint16_t* regValues, int* regCount, int board,
                                   int variant);
/* Releases a planner handle (nothing for null). */
BERTDRIVE_API void qxpll_DestroyInstance(void* planner);

/* ---- Device enumerations ---------------------------------------------
 * Values outside an enumeration are refused. Most values travel to the instrument as they
 * are; these do not: the clock source goes out as 1 - source; the eye mode and the noise eye
 * mode as one bit (bit 0 of their mode word), which qxbertmgr_setEyeMode and
 * qxbertmgr_setNoiseEyeMode take from the mode's low bit (2 as 0, 3 as 1) and
 * qxbertmgr_setActiveConfig sets for an NRZ eye mode only (2 and 3 as 0), so the instrument
 * holds 0 (PAM4) or 1 (NRZ) and qxbertmgr_initializeInstance reads back no 2 or 3; pattern
 * types as the instrument's pattern codes (IBERT_PATTERNTYPE); the FEC mode and FEC pattern
 * as one byte (NONE as FFh); error types as their low 3 bits (ErrorStructRecord). Whether a
 * board offers a value is, for the setters that ask them, the firmware option words' to say.
 * What the values named by number do on the instrument the instrument defines. */

/* Signalling mode, also of the noise generator: PAM4 is 0, NRZ 1 (what an unset mode word
 * reads back as); 2 and 3 by number, held as 0 or 1 (above). qxbertmgr_setEyeMode needs the
 * mode's bit of option word 3 (PAM4 0x10, NRZ 0x08, 2 0x02, 3 0x01); the noise eye mode
 * asks no option word. Eye levels and gray coding exist only in PAM4. The library's copy of
 * the configuration keeps 2 or 3 as set (qxbertmgr_getActiveConfig reports it) and goes by
 * it, not by the bit the instrument holds, taking either for neither PAM4 nor NRZ, also where
 * the instrument runs PAM4 (mode 2, and mode 3 after qxbertmgr_setActiveConfig): the
 * re-apply, qxbertmgr_setAdvancedAmplitude and qxbertmgr_setActiveConfig send no eye levels,
 * qxbertmgr_getGrayCoding refuses, qxbertmgr_setGrayCoding answers as outside PAM4 (refused,
 * but on the QX7120D success with nothing sent), qxbertmgr_setErrorRate fails, a D board's
 * line rate below 23 Gb/s does not switch them to NRZ, FEC modes 20-22 take two lanes a link,
 * and a capture's bit-error figures are those of neither mode (BERDataBERPart). */
typedef enum IBERT_EYEMODE_QX7100 BERTDRIVE_ENUM32 {
    IBERT_EYEMODE_PAM4 = 0,
    IBERT_EYEMODE_NRZ = 1,
    IBERT_EYEMODE_2 = 2,
    IBERT_EYEMODE_3 = 3
} IBERT_EYEMODE_QX7100;

/* Reference clock source, by number: which reference each selects the instrument defines.
 * The register holds 1 - source (unset, it reads back as 1). 1 is always allowed, 0 needs
 * option word 9 bit 0. */
typedef enum IBERT_CLOCKSOURCE BERTDRIVE_ENUM32 {
    IBERT_CLOCKSOURCE_0 = 0,
    IBERT_CLOCKSOURCE_1 = 1
} IBERT_CLOCKSOURCE;

/* Clock output mode, each by its bit of option word 6: DIVIDED (0x02) and 3 (0x04) use the
 * monitor divider, which a re-apply writes in these two modes (in mode 3 a read-back reports
 * it as 1 but on the QX7160D and QX7160E: see What the instrument keeps), FIXED_RATIO (0x01)
 * a fixed ratio of the line rate, CDR (0x40) exists on the B boards only; mode 1 is refused
 * by every model. */
typedef enum IBERT_CLOCKMODE BERTDRIVE_ENUM32 {
    IBERT_CLOCKMODE_DIVIDED = 0,
    IBERT_CLOCKMODE_1 = 1,
    IBERT_CLOCKMODE_FIXED_RATIO = 2,
    IBERT_CLOCKMODE_3 = 3,
    IBERT_CLOCKMODE_CDR = 4
} IBERT_CLOCKMODE;

/* Transmitter tap model: pre-emphasis, main tap and post-emphasis, or seven FFE taps. The
 * amplitude setter needs EMPHASIS, the transmit-emulation taps FFE. */
typedef enum IBERT_TAPSMODE BERTDRIVE_ENUM32 {
    IBERT_TAPSMODE_EMPHASIS = 0,
    IBERT_TAPSMODE_FFE = 1
} IBERT_TAPSMODE;

/* AFE trim of the D models (mode-word bits 6-7), by number; other models accept and ignore it. */
typedef enum IBERT_AFETRIM_OPT BERTDRIVE_ENUM32 {
    IBERT_AFETRIM_OPT_0 = 0,
    IBERT_AFETRIM_OPT_1 = 1,
    IBERT_AFETRIM_OPT_2 = 2,
    IBERT_AFETRIM_OPT_3 = 3
} IBERT_AFETRIM_OPT;

/* Index of a calibration table: by family (D or the others) and line rate (below the model's
 * threshold, or at or above it: 23 Gb/s on the B and D boards, 30 Gb/s on the E and EN boards). */
typedef enum IBERT_CALIBRATION_MODES BERTDRIVE_ENUM32 {
    IBERT_CALIBRATION_D_LOWRATE = 0,
    IBERT_CALIBRATION_LOWRATE = 1,
    IBERT_CALIBRATION_D_HIGHRATE = 2,
    IBERT_CALIBRATION_HIGHRATE = 3
} IBERT_CALIBRATION_MODES;

/* Receiver DSP modes, by number, each allowed by its bit of option word 13; values not listed
 * are refused. */
typedef enum IBERT_DSPMODE BERTDRIVE_ENUM32 {
    IBERT_DSPMODE_0 = 0,
    IBERT_DSPMODE_1 = 1,
    IBERT_DSPMODE_2 = 2,
    IBERT_DSPMODE_3 = 3,
    IBERT_DSPMODE_4 = 4,
    IBERT_DSPMODE_7 = 7,
    IBERT_DSPMODE_8 = 8,
    IBERT_DSPMODE_9 = 9,
    IBERT_DSPMODE_10 = 10,
    IBERT_DSPMODE_11 = 11,
    IBERT_DSPMODE_13 = 13,
    IBERT_DSPMODE_15 = 15
} IBERT_DSPMODE;

/* Pattern types 0-16, by number but for 10, the user-defined pattern (the one set by
 * qxbertmgr_setUserDefinedPattern, or for the noise generator by qxbertmgr_setNoiseBurstRate).
 * Which sequence each other type is (which PRBS, say) the instrument defines. Generators take
 * 0-16 (0-14 on the D boards), checkers only 0 and 2-8, the noise generator 0-14; option
 * words 20 (generators) and 21 (checkers) narrow them by bit. A type goes out as the
 * instrument's pattern code, the same for generator, checker and noise generator:
 *   type  0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16
 *   code  0 10  1  2  9  3 16  4  5 11  8 12 13 14 15  6  7 */
typedef enum IBERT_PATTERNTYPE BERTDRIVE_ENUM32 {
    IBERT_PATTERNTYPE_0 = 0,
    IBERT_PATTERNTYPE_1 = 1,
    IBERT_PATTERNTYPE_2 = 2,
    IBERT_PATTERNTYPE_3 = 3,
    IBERT_PATTERNTYPE_4 = 4,
    IBERT_PATTERNTYPE_5 = 5,
    IBERT_PATTERNTYPE_6 = 6,
    IBERT_PATTERNTYPE_7 = 7,
    IBERT_PATTERNTYPE_8 = 8,
    IBERT_PATTERNTYPE_9 = 9,
    IBERT_PATTERNTYPE_USER_DEFINED = 10,
    IBERT_PATTERNTYPE_11 = 11,
    IBERT_PATTERNTYPE_12 = 12,
    IBERT_PATTERNTYPE_13 = 13,
    IBERT_PATTERNTYPE_14 = 14,
    IBERT_PATTERNTYPE_15 = 15,
    IBERT_PATTERNTYPE_16 = 16
} IBERT_PATTERNTYPE;

/* FEC mode. NONE switches FEC off. 0-11 (E and EN boards) are named
 * RS<codeword>_<link rate>_X<lanes>: a Reed-Solomon code of 544 or 528 ten-bit symbols
 * (5440 or 5280 bits a codeword), the rate of the FEC link in Gb/s and the lanes that carry
 * one link; mode 2 is by number (four lanes). 20-26 are by number: 20-22 take one lane a
 * link in PAM4 and two in NRZ, 23 and 25 four lanes, 24 and 26 two. 40-51 are the per-lane
 * FEC engine's modes KALO_<code>_<link rate>: CW1280 a 1280-bit codeword, RS528 and RS544 as
 * above; 25G and 50G links take one lane, 100G two, 200G four. The E and EN boards take
 * 0-11, the QX7140B 40-51, the D boards 20-26 and 40-51 (45 among them), the QX7120B none.
 * Which of them a board offers at the line rate and eye mode in use is the option words'
 * to say. */
typedef enum IBERT_FECMODE BERTDRIVE_ENUM32 {
    IBERT_FECMODE_NONE = -1,
    IBERT_FECMODE_RS544_400G_X4 = 0,
    IBERT_FECMODE_RS544_200G_X2 = 1,
    IBERT_FECMODE_2 = 2,
    IBERT_FECMODE_RS544_100G_X1 = 3,
    IBERT_FECMODE_RS544_100G_X4 = 4,
    IBERT_FECMODE_RS544_100G_X2 = 5,
    IBERT_FECMODE_RS528_100G_X1 = 6,
    IBERT_FECMODE_RS544_50G_X1 = 7,
    IBERT_FECMODE_RS544_50G_X2 = 8,
    IBERT_FECMODE_RS528_50G_X1 = 9,
    IBERT_FECMODE_RS528_25G_X1 = 10,
    IBERT_FECMODE_RS544_25G_X1 = 11,
    IBERT_FECMODE_20 = 20,
    IBERT_FECMODE_21 = 21,
    IBERT_FECMODE_22 = 22,
    IBERT_FECMODE_23 = 23,
    IBERT_FECMODE_24 = 24,
    IBERT_FECMODE_25 = 25,
    IBERT_FECMODE_26 = 26,
    IBERT_FECMODE_KALO_CW1280_25G = 40,
    IBERT_FECMODE_KALO_RS528_25G = 41,
    IBERT_FECMODE_KALO_RS544_25G = 42,
    IBERT_FECMODE_KALO_CW1280_50G = 43,
    IBERT_FECMODE_KALO_RS528_50G = 44,
    IBERT_FECMODE_KALO_RS544_50G = 45,
    IBERT_FECMODE_KALO_CW1280_100G = 46,
    IBERT_FECMODE_KALO_RS528_100G = 47,
    IBERT_FECMODE_KALO_RS544_100G = 48,
    IBERT_FECMODE_KALO_CW1280_200G = 49,
    IBERT_FECMODE_KALO_RS528_200G = 50,
    IBERT_FECMODE_KALO_RS544_200G = 51
} IBERT_FECMODE;

/* FEC pattern: NONE or any byte 0-255, passed through to the instrument; only the QX7140B
 * uses it, the other models ignore it. */
typedef enum IBERT_FECPATTERN BERTDRIVE_ENUM32 {
    IBERT_FECPATTERN_NONE = -1
} IBERT_FECPATTERN;

/* ---- BERT instance ------------------------------------------------------
 * One instrument, driven through one instance. Enumerated arguments are int32_t values of the
 * device enumerations above (eye mode, clock source, FEC mode, ...). Status and lock: see the
 * top of this file. */

/* Opaque instance record. */
typedef struct qxbertmgr_instance qxbertmgr_instance;

typedef struct APIVersionRecord {
    int32_t versionMajor;
    int32_t versionMinor;
    int32_t versionRevision;
} APIVersionRecord;

/* Set by qxbertmgr_openConnection when it opens a Tarsa board (identifier 6311), in any
 * instance, and never cleared: it is process-wide, not per instance. The library's own
 * captures go by each instance's board, not by this flag. */
BERTDRIVE_API extern bool isTARSA;

/* Passed by value to qxbertmgr_initializeInstance; only instanceName is used. */
typedef struct InstanceParams {
    char instanceName[256];
    char auxText1[256];
    char auxText2[256];
    int32_t auxValue1;
    int32_t auxValue2;
} InstanceParams;

typedef struct PatternConfigRecord {
    int32_t patternType;
    bool invert;
    uint8_t reserved[16];
    uint64_t patternValue; /* carried, not used */
} PatternConfigRecord;

/* One error insertion. The error types have no names: what each inserts the instrument
 * defines. A type of 0-63 needs its bit of option word 38 (37 in NRZ) and goes out as its
 * low 3 bits (type 9 as 1, which a read-back then reports). By the model that
 * qxbertmgr_setErrorRate uses, the type sets the unit of the step: errors come every
 * (errorRate + 1) x U / h bits, U being 128 (64 on the D boards) and h 1, 2, 64 and 128 for
 * types 0, 2, 3 and 5 in PAM4, 2 and 128 for types 0 and 3 in NRZ. errorCount goes to the
 * instrument as it is, which defines its meaning, but qxbertmgr_setErrorPattern on the B and
 * D boards refuses one above 127 (qxbertmgr_setActiveConfig sends any); qxbertmgr_setErrorRate
 * sends 127 on the B and D boards, 255 on the others. */
typedef struct ErrorStructRecord {
    int32_t errorType;
    uint8_t errorRate; /* insertion step */
    uint8_t errorCount;
} ErrorStructRecord;

/* One channel's taps and levels; the instrument keeps the low 16 bits of each. */
typedef struct AdvancedAmplitudeRecord {
    int32_t mainTap;
    int32_t postEmphasis;
    int32_t preEmphasis;
    int32_t innerEyeLevel; /* PAM4 */
    int32_t outerEyeLevel; /* PAM4 */
    int32_t scalingLevel;  /* percent */
    int32_t ffeTaps[7];    /* taps mode FFE */
} AdvancedAmplitudeRecord;

/* A channel's calibrated amplitude range at the active line rate, as qxbertmgr_getActiveConfig
 * reports it for each of the board's channels: the stored bounds cut to whole numbers, or 0, 0
 * when the tables are not valid or hold no range for the channel at that rate (a bound missing
 * or not finite, or the largest not above the smallest). calibrationMode is -1 either way. */
typedef struct AmplitudeRangeRecord {
    int32_t minAmplitude;
    int32_t maxAmplitude;
    int32_t calibrationMode;
} AmplitudeRangeRecord;

/* patternA is sent countA times, then patternB countB times. */
typedef struct UserDefinedPatternRecord {
    uint64_t patternA;
    uint8_t countA;
    uint64_t patternB;
    uint8_t countB;
} UserDefinedPatternRecord;

/* The whole configuration of a board, 0x5D0 bytes. */
typedef struct ActiveConfigRecord {
    double linerate; /* Gb/s */
    int32_t eyeMode;
    bool grayCoding;
    bool spareFlag1;
    bool spareFlag2;
    int32_t clockSource;
    int32_t clockMode;
    int32_t divider;
    bool fecEnabled;
    int32_t fecMode;
    int32_t fecPattern;
    int32_t tapsMode;
    bool spareFlag3;
    int32_t spareWord; /* never written */
    int32_t txPattern[8];
    int32_t rxPattern[8];
    bool txPatternInvert[8];
    bool rxPatternInvert[8];
    bool txEnabled[8];
    bool rxEnabled[8];
    int32_t amplitude[8];
    AdvancedAmplitudeRecord advancedAmplitude[8];
    AmplitudeRangeRecord amplitudeRange[8];
    int32_t errorType[8];
    uint8_t errorCount[8];
    uint8_t errorRate[8];
    bool errorInsertionOn[8];
    int32_t dspMode[8];
    bool calibrationValid;
    double noiseLinerate; /* Gb/s */
    bool noiseStatus;
    bool noiseEnabled[8];
    int32_t noiseLevel[8];
    int32_t noiseTxPattern[8];
    int32_t noiseEyeMode;
    UserDefinedPatternRecord noiseUserPattern[8];
    bool shallowLoopback;
    uint16_t fecLaneMask;
    UserDefinedPatternRecord userPattern[8];
    int32_t afeTrim;
    bool readBackFlag;
    int32_t rateBand; /* never written */
    int32_t cdrDivider;
    int32_t cdrChannelSource;
    int32_t ctle[8];
    bool pmEnabled;
    bool pmRJEnabled;
    uint16_t pmAmplitude;
    uint64_t pmFrequency;
    uint16_t pmRJAmplitude;
    uint16_t pmPhaseShift;
    uint16_t pmPRBSAmplitude;
    uint16_t pmDataSwing;
    uint16_t pmDataPattern;
    bool fmEnabled;
    bool fmRJEnabled;
    uint16_t fmAmplitude;
    uint64_t fmFrequency; /* the device keeps 16 bits */
    uint16_t fmRJAmplitude;
    uint16_t fmShift;
} ActiveConfigRecord;

/* Board information, 48 bytes. */
typedef struct BoardInfoRecord {
    uint16_t boardId;
    uint16_t hardwareVariant;
    uint16_t firmwareVersion;
    uint16_t infoWord;
    uint32_t ipAddress;
    uint32_t subnetMask;
    uint32_t gatewayAddress;
    uint32_t reserved20;
    uint64_t macAddress;
    char infoText[10]; /* not terminated */
    uint8_t reserved42;
    bool adapterPresent;
    uint32_t adapterType;
} BoardInfoRecord;

/* The version record {1, 4, 0}; static, never released. */
BERTDRIVE_API const APIVersionRecord* qxbertmgr_APIVersion(void);
/* The first x in 0..1000 whose calibration cubic c0 x^3 + c1 x^2 + c2 x + c3 lies within
 * 0.5, then 1, 2, 4, 8 of y; -1 when none does (or coefficients is null). Reads four
 * coefficients; sends nothing. */
BERTDRIVE_API int InversePolynomial(double* coefficients, double y);
/* A new, unconnected instance; null when memory runs out or the instance lock cannot be
 * made, with nothing kept. */
BERTDRIVE_API qxbertmgr_instance* qxbertmgr_createInstance(void);
/* Connects to the instrument at an IPv4 address (read, probed and connected as by
 * qxconnection_createInstance), reads the board identifier and the option words and chooses
 * the model driver by the identifier; an identifier it does not know keeps a device that
 * refuses every setting. A null address, one of 256 characters or more, or a text that
 * names no IPv4 address as inet_addr reads it ("localhost", "", "1.2.3.", "08", a leading
 * space), is refused (1) before anything else, with a running capture and the connection left
 * as they are. Otherwise a capture still running is stopped and an earlier connection closed
 * and released first: a start that went out with no stop after it gets its stop before the
 * link goes, also when the open's wait for the call in progress cut the capture's exchange
 * short (the capture's own stop then goes out); the instrument's settings are not touched. 1 when it cannot connect,
 * when the option read fails (whatever the board's later steps give), on board 6301 when the
 * adapter type cannot be read, and on board 6311 (which sets isTARSA) when the board never
 * reported ready: about two minutes of asks while it answers that it is not, the instance
 * usable all the same; an ask that fails on the link ends the asking at once.
 * A host that takes the connection but sends not one byte during the identifier read's
 * 10 s is not answering: the open fails (1) then and sends nothing more (where the system
 * does not count the bytes a connection received, it goes on to the option read). Bytes it
 * sent before the identifier request, which the request throws away, are no answer; but bytes
 * a host sends of its own accord as it accepts the connection, when they arrive only after the
 * link's look for stray bytes before that request, are taken as the identifier's reply or its
 * start (see Replies): the open then goes on to the option read, which on a host that does
 * not answer waits its 100 s. An
 * identifier read that fails on a reply (a short or bad one, or on port 6653 one that comes
 * whole only in the last 200 ms of the 10 s: see Replies) leaves identifier 0 and the open
 * goes on: when the option read then succeeds it returns 0, with a device that refuses every
 * setting. The new device holds no configuration read back: see Instances. */
BERTDRIVE_API int qxbertmgr_openConnection(qxbertmgr_instance* instance, const char* address);
/* Reads the board information (the configuration functions need it), the calibration
 * tables, the configuration the instrument holds and the option words; nothing is reset.
 * The board information and the option words are read until a read succeeds, then kept for
 * the device: a later initialisation reads only the tables and the configuration (four
 * requests), and qxbertmgr_readFWOptions with force reads the option words again.
 * Only params.instanceName is kept (up to 255 characters). When option word 26 is 1 and the
 * noise eye mode read back is not NRZ it sets it to NRZ (with a re-apply). Word 26 is 1 on
 * every QX7120EN (that is what makes a board 6303 or 6309 one); on the other boards it is what
 * the instrument reports. Only board 6311 takes the noise eye mode from the instrument: the
 * QX7120EN reads its register and ignores it, the boards without noise do not read it, and
 * the read-back of every one of them says NRZ. So the step fires only on a board 6311 whose
 * word 26 is 1; on a QX7120EN an instrument left in PAM4 by qxbertmgr_setNoiseEyeMode stays
 * in PAM4 through a new initialisation, while qxbertmgr_getActiveConfig reports NRZ.
 * 1 when the board information, the calibration tables, the configuration or the option
 * words could not be read (so always on a board whose identifier the library does not know).
 * The configuration read-back is what opens the setters and the getters of the copy (see
 * Instances): they stay refused when this initialisation fails at or before the read-back
 * and no earlier one got past it, and open when only the option read failed. The noise eye
 * mode's setting does not reach the status. */
BERTDRIVE_API int qxbertmgr_initializeInstance(qxbertmgr_instance* instance, InstanceParams params);
/* Closes the connection, waiting for a call in progress while the instrument answers it (see
 * The instance lock); the instance keeps its device and may be opened again. A running
 * capture is ended first, as qxbertmgr_stopBER ends it, and its thread waited for, also when
 * other threads end it at the same time; a capture qxbertmgr_startBERCaptureLoop runs in
 * another thread is so ended too, and the close waits (up to 3 s) for that loop to return (0,
 * or 1 when its capture had already failed, as on an instrument that fell silent).
 * A capture that another thread's qxbertmgr_startBER started after that, before the close
 * holds the lock to close the link, is stopped then (a stop write, 0.5 s at most for its
 * reply) and every run started so far is ended, so the instance is idle once the close
 * returns; a restart that comes later starts nothing on the closed link. Later
 * calls that need the instrument fail on the closed link; those that answer from what the
 * instance kept still answer 0, and so does qxbertmgr_startBER (see Instances). 1 on a
 * connection closed already or never opened: of two
 * closes at once, one returns 0 and the other 1. */
BERTDRIVE_API int qxbertmgr_closeConnection(qxbertmgr_instance* instance);
/* Stops a running capture and waits for its thread, then closes the connection and releases
 * the instance and everything it holds (nothing for null). No other call on the instance may
 * run meanwhile. The handle is invalid afterwards: a second qxbertmgr_destroyInstance, like any
 * other call with it, reads freed memory, as free would. */
BERTDRIVE_API void qxbertmgr_destroyInstance(qxbertmgr_instance* instance);

/* ---- Configuration and control ------------------------------------------
 * Each call holds the instance lock for its exchanges. "Refused during a capture": the
 * setting changes the data path, so while a capture runs the call returns 1 and sends
 * nothing. These are the setters of the line rate, eye mode, gray coding, clock source, taps
 * mode, DSP mode, FEC mode, shallow loopback, noise line rate and noise eye mode, and
 * qxbertmgr_setActiveConfig. No other call is refused for a capture, not even those that
 * reset the chip, and a chip reset disturbs the running capture: qxbertmgr_configureFECLinks
 * without noReset writes a chip reset and re-applies the whole configuration, and so does
 * qxbertmgr_setAFETrim with commit on the D boards; on board 6311 each jitter switch writes
 * the clock source, though qxbertmgr_setClockSource is refused during a capture.
 * The refusal begins once the capture thread sends the instrument its start, a moment after
 * qxbertmgr_startBER returns (qxbertmgr_getAvailableBERData counts the capture from the
 * return), also when the start's acknowledgement does not come, since the instrument may have
 * taken the start. It ends with the host's stop (qxbertmgr_stopBER, or a call that ends the
 * capture as it does), or with the run's own stop when the capture ends by itself, whether or
 * not the instrument confirmed that stop. A start whose acknowledgement is held past the
 * run's 1.5 s or never comes ends the capture by itself with the run's own stop, about 1.5 to
 * 2 s after the start (the start's 1.5 s, then up to 0.5 s for the stop), all under the lock:
 * a setter called meanwhile waits for it and is taken after it. So a setter that is taken
 * does not tell that the instrument has stopped: a host that must know the instrument is idle
 * calls qxbertmgr_stopBER and checks for 0. A setter that takes the lock before the capture
 * thread does is taken and sent, and the capture then starts with its setting.
 * The copy. The library's copy of the configuration (what qxbertmgr_getActiveConfig reports)
 * takes a setter's value once a given exchange of the setter (named below) has succeeded,
 * whatever the setter then returns; later calls go by the copy, but for two words that their
 * setters read from the instrument (below). In detail: a setter that fails (1) before that
 * exchange leaves the value in the copy as it was, though the instrument may hold the new one
 * already; one that fails after it leaves the new value; one that answers success sending
 * nothing leaves the copy as it was. The exchange is the
 * write that carries the value for a setter that writes once, or once a value
 * (qxbertmgr_setErrorPattern and qxbertmgr_setErrorRate stop the insertion, then start it; a
 * jitter switch writes the clock source, then the switch; qxbertmgr_setAmplitude and
 * qxbertmgr_setAdvancedAmplitude write the taps and levels, then the amplitude, so a failed
 * amplitude write leaves the new taps with the old amplitude). For the others it is:
 *   - the last exchange, a commit's re-apply included: for eye mode, gray coding, clock
 *     source, FEC mode (with its pattern and lanes), AFE trim, shallow loopback, the noise
 *     line rate and noise eye mode, the noise status switched off (with every channel's
 *     noise) and the lanes of qxbertmgr_configureFECLinks;
 *   - the mode word, before the re-apply: for the taps mode (so the re-apply sends the taps
 *     of the new mode) and the line rate, with the NRZ it forces on the D boards (on the
 *     QX7160EN the rate band after the mode word); the line rate is thus set before its own
 *     register, the one a read-back reports;
 *   - the mode's own write, whatever the re-apply gives: for the DSP mode;
 *   - in qxbertmgr_setActiveConfig, one a step: the FEC registers for the FEC mode, pattern
 *     and lanes and the line rate (before the line-rate register, and before the mode word
 *     that switches FEC on or off, which fecEnabled follows); their write for the DSP modes;
 *     the mode word for clock source, mode and divider, eye mode, gray coding, taps mode, FEC
 *     on or off, AFE trim and shallow loopback; the last channel write for every channel's
 *     items (the eight-channel boards write channels 0-4, then 5-7).
 * Besides its own arguments, a call sends and judges by the copy, so a failed setter's value
 * reaches later calls exactly when the copy took it. One that failed before its exchange
 * reaches neither the copy nor the instrument through a later call, but for the bits of the two
 * words below; one that failed after it is in the copy and goes out with every later call that
 * sends that item: a committed qxbertmgr_setTapsMode FFE that failed at its re-apply leaves FFE
 * in the copy and on the instrument, and later re-applies send the FFE taps. So
 * qxbertmgr_getClockOut and the divider check of qxbertmgr_setMonitorDivider go by the copy's
 * line rate, the error-type check of qxbertmgr_setErrorPattern by the copy's eye mode, a jitter
 * switch going off writes the copy's clock source, and the amplitude setters put into the copy
 * only the levels they sent (none outside PAM4); after a failed setter these answer by the
 * value the copy holds.
 * Two words are read from the instrument instead: the mode word, by the mode-word setters
 * (line rate, eye mode, gray coding, taps mode, FEC mode, AFE trim, shallow loopback), and the
 * noise mode word, by the noise line-rate and eye-mode setters. Each setter changes its own
 * bits of the word and sends the others as the instrument holds them, so a bit that a failed
 * setter left on the instrument stays there through them, whatever the copy says, until a
 * setter of that bit succeeds or qxbertmgr_setActiveConfig writes the mode word whole: after
 * a QX7160E's committed qxbertmgr_setEyeMode NRZ failed at its re-apply, the instrument stays
 * in NRZ through a committed qxbertmgr_setGrayCoding on while the copy says PAM4, until a
 * read-back brings NRZ into the copy. */

/* Sets the line rate to *linerate Gb/s: plans and programs the clock chip, tells the
 * instrument the rate (and rate band) and sets the mode word's rate bit. *linerate is read,
 * never written back. The rate must lie in one of the model's clock bands (B boards 1.12-29
 * with gaps, D 9-14.2 and 22-29.5, E and EN 23-29 and 46-58); on the D boards a rate below
 * 23 in PAM4 also switches the eye mode to NRZ. No option word is asked. commit: chip reset
 * and re-apply. Refused during a capture. */
BERTDRIVE_API int qxbertmgr_setLinerate(qxbertmgr_instance* instance, double* linerate, bool commit);
/* Sets channel's generator pattern: a pattern type the generators take, and invert, allowed
 * only on the channels whose bit option word 22 has. Type 10 also sends the channel's
 * user-defined pattern. commit is ignored. */
BERTDRIVE_API int qxbertmgr_setTxPattern(qxbertmgr_instance* instance, int channel, PatternConfigRecord pattern,
                                         bool commit);
/* Sets channel's checker pattern: types 0 and 2-8, and invert, allowed only on the channels
 * whose bit option word 25 has. commit is ignored. */
BERTDRIVE_API int qxbertmgr_setRxPattern(qxbertmgr_instance* instance, int channel, PatternConfigRecord pattern,
                                         bool commit);
/* Sets the signalling mode (IBERT_EYEMODE_QX7100), as option word 3 allows. commit: chip
 * reset and re-apply, which still sends the eye levels of the mode active before. Refused
 * during a capture. */
BERTDRIVE_API int qxbertmgr_setEyeMode(qxbertmgr_instance* instance, int32_t mode, bool commit);
/* Selects the reference clock source; 0 needs option word 9 bit 0. commit: chip reset and
 * re-apply. Refused during a capture. On board 6311 each jitter switch writes the clock
 * source too: switching one on writes source 0, switching one off writes back the source of
 * the library's copy, even while other jitter stays on (see Jitter injection). */
BERTDRIVE_API int qxbertmgr_setClockSource(qxbertmgr_instance* instance, int32_t source, bool commit);
/* Sets the clock output mode, as option word 6 allows. commit is ignored. */
BERTDRIVE_API int qxbertmgr_setClockMode(qxbertmgr_instance* instance, int32_t mode, bool commit);
/* Sets the clock output divider (1, 4, 8, 16, 32, 64 or 128), as option word 7 allows at or
 * below the model's rate threshold (23 Gb/s on the B and D boards, 30 on the E and EN boards)
 * and option word 8 above it, for the line rate of the library's copy; another divider of
 * 1-63 is judged by the option bit of its own number, anything else is refused. commit is
 * ignored. */
BERTDRIVE_API int qxbertmgr_setMonitorDivider(qxbertmgr_instance* instance, int divider, bool commit);
/* *megahertz receives the clock-chip frequency of the library's copy's line rate (the rate x
 * 1000 over the divisor of its clock band); nothing is sent. Fails for a rate in no band, and
 * until the configuration was read back (see Instances). */
BERTDRIVE_API int qxbertmgr_getClockOut(qxbertmgr_instance* instance, double* megahertz);
/* Sets channel's output amplitude, in the units of the calibration: writes the emphasis taps
 * the channel's calibration gives for it, in PAM4 the inner and outer eye levels, and the
 * scaling level, over what the host set, then the amplitude itself in a second request. The
 * levels are the last three optimal settings stored with the calibration where they reach
 * 500, 1000 and 60; else 1000, 2000 and the scaling level of the amplitude: 60 up to 322, 70
 * up to 377, 80 up to 426, 90 up to 473, 100 up to 522, 110 up to 573, 120 above. Needs the
 * emphasis taps mode, valid calibration tables and an amplitude within the channel's
 * calibrated range (amplitudeRange of the configuration; a smallest bound stored with a
 * fraction is itself refused). 1 when either request fails; the library's copy takes the taps
 * and levels once their request succeeded and the amplitude only once its own did. commit
 * is ignored. */
BERTDRIVE_API int qxbertmgr_setAmplitude(qxbertmgr_instance* instance, int channel, int amplitude, bool commit);

/* Single taps and levels of one channel: each writes the low 16 bits of value to its one
 * register, in any taps and eye mode, and keeps it for the re-apply. commit is ignored. */

/* The main tap (emphasis taps mode). */
BERTDRIVE_API int qxbertmgr_setMainTap(qxbertmgr_instance* instance, int channel, int value, bool commit);
/* The post-emphasis tap (emphasis taps mode). */
BERTDRIVE_API int qxbertmgr_setPostEmphasis(qxbertmgr_instance* instance, int channel, int value, bool commit);
/* The pre-emphasis tap (emphasis taps mode). */
BERTDRIVE_API int qxbertmgr_setPreEmphasis(qxbertmgr_instance* instance, int channel, int value, bool commit);
/* The inner eye level (used in PAM4). */
BERTDRIVE_API int qxbertmgr_setInnerEyeLevel(qxbertmgr_instance* instance, int channel, int value, bool commit);
/* The outer eye level (used in PAM4). */
BERTDRIVE_API int qxbertmgr_setOuterEyeLevel(qxbertmgr_instance* instance, int channel, int value, bool commit);
/* The scaling level, in percent. */
BERTDRIVE_API int qxbertmgr_setScalingLevel(qxbertmgr_instance* instance, int channel, int value, bool commit);
/* Writes channel's taps and levels in one request: the three emphasis taps or the seven FFE
 * taps by the active taps mode, the eye levels in PAM4, and the scaling level. In the
 * emphasis mode *amplitude receives the amplitude the channel's calibration gives for them,
 * which is written too, in a second request (the calibration tables are read before it when
 * they have not been yet). With tables that fail their checksum (calibrationValid false) it
 * is not the channel's calibration but a fixed figure of the scaling level alone, the same
 * for every channel and taps: 60, 70, ... 120 give 322, 377, 427, 474, 523, 573, 621 below
 * the rate threshold and 224, 260, 292, 323, 354, 386, 419 at or above it, any other level 0;
 * it is written too. In the FFE mode 0. 1 when any of these exchanges fails (*amplitude is
 * then not written); the library's copy takes the taps and levels once their request
 * succeeded and the amplitude only once its own did. commit is ignored. */
BERTDRIVE_API int qxbertmgr_setAdvancedAmplitude(qxbertmgr_instance* instance, int channel,
                                                 AdvancedAmplitudeRecord value, int* amplitude, bool commit);
/* Sets the FEC mode and the lanes its FEC links use; pattern only on the QX7140B. NONE
 * switches FEC off. Needs a non-zero low byte in option word 12; a mode also needs the
 * model's range (E and EN 0-11, D 20 and above, QX7140B 40 and above, QX7120B none) and its
 * bit in an option word chosen by the eye mode and line rate in use: word 32 - eye mode (eye
 * modes 2 and 3 ask words 30 and 29) when the line rate is below the model's band (23 Gb/s
 * on the QX7140B, 50 on the others), and the word two above it when the line rate times 1
 * (QX7140B), 4 (E and EN boards) or the channel count (D boards) is at or above the band;
 * when both hold, either word allows the mode. So in PAM4 an E board at 25 Gb/s asks words
 * 32 and 34, as do the QX7120D from 12.5 Gb/s and the QX7160D at every rate of its bands; a
 * line rate that is not a number asks the upper word only. Outside PAM4 the E and EN boards
 * answer success to a mode the words allow and send nothing; NONE they write as the other
 * boards do. The mode's links are as many as the board's channels hold at its lanes a link,
 * but no more than the board's FEC link count (1 on the QX7120E and QX7120EN, 2 on the
 * QX7160E and QX7160EN, one a channel on the D boards and the QX7140B), spread evenly over
 * the channels: on the QX7160E and QX7160EN the one-lane modes give two links, lanes 0 and 4
 * (lane mask 0x11), and on the QX7120E and QX7120EN the two-lane 100G mode one link (0x03).
 * qxbertmgr_configureFECLinks with more lanes in its mask adds no link: captures report these
 * links only. commit: chip reset and re-apply. Refused during a capture. */
BERTDRIVE_API int qxbertmgr_setFECMode(qxbertmgr_instance* instance, int32_t mode, int32_t pattern, bool commit);
/* Switches PAM4 gray coding, as option word 3 bit 1 allows; refused outside PAM4 (where the
 * QX7120D answers success and does nothing), and eye modes 2 and 3 count as outside PAM4
 * whatever the instrument runs. commit: chip reset and re-apply. Refused during a capture. */
BERTDRIVE_API int qxbertmgr_setGrayCoding(qxbertmgr_instance* instance, bool on, bool commit);
/* *on receives the gray-coding bit of the instrument's mode word; fails outside PAM4 (the eye
 * mode of the library's copy), in eye modes 2 and 3 whatever the instrument runs, and so
 * until the configuration was read back (see Instances). */
BERTDRIVE_API int qxbertmgr_getGrayCoding(qxbertmgr_instance* instance, bool* on);
/* Switches channel's receiver on or off. */
BERTDRIVE_API int qxbertmgr_RxEnable(qxbertmgr_instance* instance, int channel, bool enable);
/* Switches channel's transmitter on or off. */
BERTDRIVE_API int qxbertmgr_TxEnable(qxbertmgr_instance* instance, int channel, bool enable);
/* *enabled receives whether channel's receiver is on, read from the instrument. */
BERTDRIVE_API int qxbertmgr_getRxStatus(qxbertmgr_instance* instance, int channel, bool* enabled);
/* *enabled receives whether channel's transmitter is on, read from the instrument. */
BERTDRIVE_API int qxbertmgr_getTxStatus(qxbertmgr_instance* instance, int channel, bool* enabled);
/* Starts error insertion on channel at the step nearest to rate (millions of errors a second,
 * at most 1000) for the active line rate and eye mode, of whichever error type; *achieved
 * receives the rate of the step chosen. Fails when that step's type lacks its option bit (as
 * for qxbertmgr_setErrorPattern), even where a step of an allowed type lies close by: at
 * 53.125 Gb/s PAM4, on an instrument that allows types 0-3 only, 300 and 1000 M errors a
 * second both fail, their nearest steps being of type 5 (one of type 3 gives 298.45, within
 * 1 % of 300). Fails too when the bits between errors asked for (1000 x line rate / rate) are
 * too many for the steps: 32769 or more in PAM4 and 16385 or more in NRZ (8193 and 4097 on
 * the D boards, 16512 and 8256 on the B boards), so at 53.125 Gb/s PAM4 1.5 M errors a
 * second (35417 bits) is refused and 2 M taken; and in eye modes 2 and 3. commit is
 * ignored. */
BERTDRIVE_API int qxbertmgr_setErrorRate(qxbertmgr_instance* instance, int channel, double rate, double* achieved,
                                         bool commit);
/* Starts error insertion on channel with error.errorType (its bit of option word 38, of 37
 * when the library's copy is in NRZ), the step error.errorRate and error.errorCount; the B
 * and D boards refuse a step or a count above 127. A running insertion is stopped first.
 * commit is ignored. */
BERTDRIVE_API int qxbertmgr_setErrorPattern(qxbertmgr_instance* instance, int channel, ErrorStructRecord error,
                                            bool commit);
/* Stops error insertion on channel. commit is ignored. */
BERTDRIVE_API int qxbertmgr_stopErrorInsertion(qxbertmgr_instance* instance, int channel, bool commit);
/* Selects the emphasis taps or the seven FFE taps; no option word is asked. commit: chip
 * reset and re-apply, with the taps of the new mode. Refused during a capture. */
BERTDRIVE_API int qxbertmgr_setTapsMode(qxbertmgr_instance* instance, int32_t mode, bool commit);
/* Sets channel's receiver DSP mode, as option word 13 allows, then sends a second request:
 * with commit the chip reset, followed by the re-apply; without it a request of no blocks.
 * The mode counts as set in the library's copy once the instrument took it, whatever the
 * second request and the re-apply give; a failure of either still returns 1. Refused during
 * a capture. */
BERTDRIVE_API int qxbertmgr_setDSPMode(qxbertmgr_instance* instance, int channel, int32_t mode, bool commit);
/* Writes count (1-506) words to the common registers from byte address on, in one request;
 * for what no setter covers: the library's copy of the configuration does not follow. A
 * count of 0 is refused (1) with nothing sent, as the link refuses a block of length 0. */
BERTDRIVE_API int qxbertmgr_writeAddress(qxbertmgr_instance* instance, int address, uint16_t* words, int count);
/* options (room for 58 words) receives the firmware option words, which decide what each
 * board offers: read from the instrument with force, when never read and after a read that
 * failed, else the copy read last. */
BERTDRIVE_API int qxbertmgr_readFWOptions(qxbertmgr_instance* instance, uint64_t* options, bool force);
/* Sets the AFE trim of the D boards (mode-word bits 6-7); commit: chip reset and re-apply.
 * Taken during a capture, the reset and re-apply too, which disturb the running capture. The
 * other models answer success and send nothing. */
BERTDRIVE_API int qxbertmgr_setAFETrim(qxbertmgr_instance* instance, int32_t option, bool commit);
/* Sets the CDR channel source (B boards; the others refuse it); not kept: only a
 * configuration read-back reports it. */
BERTDRIVE_API int qxbertmgr_setCDRChannelSource(qxbertmgr_instance* instance, int source);
/* Sets the CDR divider (B boards; the others refuse it). The instrument keeps the low 16
 * bits, 0-65535, which a read-back (qxbertmgr_initializeInstance, in clock mode 4) reports;
 * the library's copy keeps the int as given. */
BERTDRIVE_API int qxbertmgr_setCDRDivider(qxbertmgr_instance* instance, int divider);
/* Sets channel's receiver CTLE value (B boards; the others refuse it). The instrument keeps
 * the low 16 bits and a read-back (qxbertmgr_initializeInstance) reports their low byte, so
 * 0-255 are the values that come back as set, but for a value whose low 16 bits are 0xFFFF,
 * the instrument's unset mark, which reads back as 0; the library's copy keeps the int as
 * given. commit is ignored. */
BERTDRIVE_API int qxbertmgr_setCTLE(qxbertmgr_instance* instance, int channel, int value, bool commit);
/* Sets channel's user-defined generator pattern, the one pattern type 10 sends; the QX7160E
 * takes patternA only (patternB and countB go out as 0). commit is ignored. */
BERTDRIVE_API int qxbertmgr_setUserDefinedPattern(qxbertmgr_instance* instance, int channel,
                                                  UserDefinedPatternRecord pattern, bool commit);

/* Noise generator of the EN boards (QX7120EN, QX7160EN); the other models refuse these. */

/* Sets the noise generator's line rate to *linerate Gb/s (read, never written back) with its
 * rate bit (above 30), resets the generator and re-applies the configuration whatever commit.
 * Refused during a capture. */
BERTDRIVE_API int qxbertmgr_setNoiseLinerate(qxbertmgr_instance* instance, double* linerate, bool commit);
/* Sets the noise generator's eye mode, any of 0-3 without asking the option words; the
 * generator keeps its low bit, so 2 goes out as PAM4 (0) and 3 as NRZ (1). Resets the
 * generator and re-applies the configuration whatever commit. Refused during a capture. */
BERTDRIVE_API int qxbertmgr_setNoiseEyeMode(qxbertmgr_instance* instance, int32_t mode, bool commit);
/* Switches shallow loopback (mode-word bit 12), as option word 39 bit 0 allows. commit: chip
 * reset and re-apply, which leaves the generator patterns alone while loopback is on; the
 * QX7160EN resets and re-applies on every change. Refused during a capture. */
BERTDRIVE_API int qxbertmgr_setShallowLoopback(qxbertmgr_instance* instance, bool on, bool commit);
/* Switches the noise generator on or off; off also switches every channel's noise off, on
 * switches none on. commit is ignored. */
BERTDRIVE_API int qxbertmgr_setNoiseStatus(qxbertmgr_instance* instance, bool on, bool commit);
/* Switches channel's noise on or off. commit is ignored. */
BERTDRIVE_API int qxbertmgr_enableNoise(qxbertmgr_instance* instance, int channel, bool enable, bool commit);
/* Sets channel's noise level. The instrument keeps the low 16 bits and a read-back
 * (qxbertmgr_initializeInstance) reports them as a signed value, so -32768 to 32767 are the
 * levels that come back as set; the library's copy keeps the int as given. commit is
 * ignored. */
BERTDRIVE_API int qxbertmgr_setNoiseLevel(qxbertmgr_instance* instance, int channel, int level, bool commit);
/* Sets channel's noise pattern, types 0-14 (only patternType is used, but invert is checked
 * as every bool is: a byte other than 0 or 1 is refused); type 10 also sends the
 * channel's burst pattern as the library's copy holds it, which the call leaves as it is.
 * commit is ignored. */
BERTDRIVE_API int qxbertmgr_setNoiseTxPattern(qxbertmgr_instance* instance, int channel, PatternConfigRecord pattern,
                                              bool commit);
/* Writes channel's noise burst pattern (the one noise pattern type 10 sends): four-bit bursts
 * at the period nearest to 1000 x noise line rate (Gb/s) / rate (millions of bursts a
 * second) bits, among 8, 16, 32 and the multiples of 64 up to 16384; *achieved receives the
 * rate of the period chosen. A target of 32768 bits or more (rate at most the noise line
 * rate / 32.768) is refused with nothing sent. commit is ignored. */
BERTDRIVE_API int qxbertmgr_setNoiseBurstRate(qxbertmgr_instance* instance, int channel, double rate,
                                              double* achieved, bool commit);

/* No model has the operation behind it: always 1, nothing sent. */
BERTDRIVE_API int qxbertmgr_applyConfiguration(qxbertmgr_instance* instance);
/* As qxbertmgr_applyConfiguration, after waiting for a call in progress: always 1. */
BERTDRIVE_API int qxbertmgr_commitConfig(qxbertmgr_instance* instance);
/* Applies a whole configuration in one pass, the option words unasked: clock chip, FEC mode
 * and lanes, line rate, DSP modes, clock source, mode and divider, the mode word rebuilt from
 * the record with a chip reset, then every channel's patterns, checker inversion, transmitter
 * enable, taps, levels, amplitude, error-insertion settings (insertion stopped) and, on the
 * EN boards, noise items. The rate band goes to the instrument as qxbertmgr_setLinerate
 * writes it: on the B boards after the clock chip, on the QX7160EN after the mode word; the
 * apply writes no noise reset. AFE trim and shallow loopback end up off; generator inversion,
 * receiver enables, user patterns, the noise rate, status and eye mode, CTLE, CDR and jitter
 * are not applied: the copy keeps what it held for them, the instrument what its chip reset
 * leaves.
 * Refused during a capture (see Configuration and control), decided under the lock: an
 * apply goes out whole before the capture thread starts the instrument (the capture then
 * starts with it) or is refused with nothing sent.
 * Every field is checked first, and a record with any value outside its range is refused
 * with nothing sent: both line rates (linerate and noiseLinerate, also on boards without
 * noise) finite and positive, every enumeration in range, divider 0-65535, every bool 0 or 1.
 * So, as the pattern setters refuse it, is a pattern type without a code on its side of the
 * board: checker types 1 and 9-16, generator types 15 and 16 on the D boards, noise types 15
 * and 16 on the EN boards, judged on the board's channels (the apply writes no other); the
 * library's copy then stays as it was. A record read with qxbertmgr_getActiveConfig passes
 * only if the instrument's registers were in range: its line rate, clock source (1 - the
 * register), clock mode, FEC mode and DSP modes are the register contents as read, so an
 * erased line rate (not a number), a clock-source register of 2 to 0xFFFE (a source of -1 or
 * below), a clock-mode register of 5 to 0xFFFE, or a FEC or DSP mode code outside its
 * enumeration makes qxbertmgr_setActiveConfig refuse it. Taken also before
 * qxbertmgr_initializeInstance, as it needs nothing read back. What the copy takes when the
 * apply fails part-way: see The copy, under Configuration and control. */
BERTDRIVE_API int qxbertmgr_setActiveConfig(qxbertmgr_instance* instance, ActiveConfigRecord record);
/* *record receives the library's copy of the configuration: what the instrument reported at
 * qxbertmgr_initializeInstance and what the setters set since (see The copy, under
 * Configuration and control); nothing is sent. After a later initialisation whose read of the
 * channels failed, the common settings are the new read's and the channels' the earlier ones
 * (see Instances). Fails, with *record untouched, until the configuration was read back (see
 * Instances); reading the board information alone is not enough. spareWord and rateBand keep
 * what they held; calibrationValid tells whether the calibration tables matched their
 * checksum. */
BERTDRIVE_API int qxbertmgr_getActiveConfig(qxbertmgr_instance* instance, ActiveConfigRecord* record);
/* *record receives the board information, read from the instrument once and then from the
 * copy; the first successful read marks the instance initialised, as
 * qxbertmgr_initializeInstance does. reserved20 and reserved42 keep what they held. */
BERTDRIVE_API int qxbertmgr_getInfo(qxbertmgr_instance* instance, BoardInfoRecord* record);

/* Calibration storage in the instrument: six values per channel and calibration mode
 * (IBERT_CALIBRATION_MODES, 0-3). The load functions fill values (room for 6) and *count
 * from the tables read at initialisation, or from the instrument with force or when the
 * tables were never read. Initialisation reads only the two modes of the board's family (0
 * and 2 on the D boards, 1 and 3 on the others): a load of another mode without force gives
 * six zeros, with force what the instrument holds there (an erased block reads as NaN,
 * 0xFFFF as -1). The save functions write count (0-6) values from the first on and leave the
 * library's tables as they were (load with force to see them); a count of 0 sends a request of
 * no blocks and answers 0 once the instrument acknowledges it, with nothing written. commit is
 * ignored. */

/* The optimal settings, 16-bit signed values. */
BERTDRIVE_API int qxbertmgr_loadOptimalSettings(qxbertmgr_instance* instance, int channel, int mode, int* values,
                                                int* count, bool force);
/* Writes the low 16 bits of each value. */
BERTDRIVE_API int qxbertmgr_saveOptimalSettings(qxbertmgr_instance* instance, int channel, int mode,
                                                const int* values, int count, bool commit);
/* The calibration coefficients: the amplitude cubic c0-c3, then the lowest and highest
 * calibrated amplitude. */
BERTDRIVE_API int qxbertmgr_loadCalibrationValues(qxbertmgr_instance* instance, int channel, int mode,
                                                  double* values, int* count, bool force);
/* Writes finite coefficients as doubles. */
BERTDRIVE_API int qxbertmgr_saveCalibrationValues(qxbertmgr_instance* instance, int channel, int mode,
                                                  const double* values, int count, bool commit);

/* ---- Pluggable module ---------------------------------------------------
 * The module in the adapter of board 6301, reached through the instrument's module
 * bridge. qxtxvr_ functions, qxbertmgr_setControlPin and qxbertmgr_setExternalAdapterMode
 * return 0 for success and 1 for failure, also for a null instance or one without a module
 * object (any board but 6301 with an adapter detected at connection); then nothing is sent.
 * Only a QSFP-DD adapter carries them out: the other adapter types fail them.
 * qxbertmgr_detectAdapter needs no module object and asks any connected board. Outputs are
 * written only on success. Lanes are 0-7. Each call holds the instance lock; none is refused
 * during a capture. */


/* Code of the instrument's adapter-type register; any other 16-bit code can be read. */
typedef enum ADAPTERTYPE BERTDRIVE_ENUM32 {
    ADAPTERTYPE_NONE = -1,
    ADAPTERTYPE_QDD = 1,
    ADAPTERTYPE_OSFP = 2,
    ADAPTERTYPE_QSFP = 3,
    ADAPTERTYPE_SFP_DD = 6
} ADAPTERTYPE;

/* The module's hardware control pins. */
typedef enum HWSIGNALCNTRL BERTDRIVE_ENUM32 {
    HWSIGNALCNTRL_PIN0 = 0,
    HWSIGNALCNTRL_PIN1 = 1,
    HWSIGNALCNTRL_PIN2 = 2
} HWSIGNALCNTRL;

/* A receiver output amplitude code of the module; its low 4 bits are written. */
typedef int32_t RXAMPLITUDE;

/* One 128-byte page of bank 0: LOWER (0) is lower memory, bytes 0-127; 00H-03H (1-4) are
 * upper pages 00h-03h and 10H (5) and 11H (6) upper pages 10h and 11h, bytes 128-255. Any
 * other value n is the upper page given by the low 16 bits of n - 1: 17 and 18 read pages
 * 10h and 11h as 5 and 6 do, and upper pages 04h and 05h, which 5 and 6 do not name, are
 * read by 65541 and 65542. */
typedef enum TRANSCEIVERPAGE BERTDRIVE_ENUM32 {
    TRANSCEIVERPAGE_LOWER = 0,
    TRANSCEIVERPAGE_00H = 1,
    TRANSCEIVERPAGE_01H = 2,
    TRANSCEIVERPAGE_02H = 3,
    TRANSCEIVERPAGE_03H = 4,
    TRANSCEIVERPAGE_10H = 5,
    TRANSCEIVERPAGE_11H = 6
} TRANSCEIVERPAGE;

/* The module's lane controls of upper page 10h, lane i in element i; 120 bytes. */
typedef struct TransceiverConfigurationSettings {
    bool dataPathDeInit[8];
    bool txOutputDisable[8];
    bool txPolarityFlip[8];
    bool txSquelchDisable[8];
    bool txForceSquelch[8];
    uint8_t txInputEqualization[8]; /* 4-bit codes */
    bool rxOutputDisable[8];
    bool rxPolarityFlip[8];
    bool rxSquelchDisable[8];
    RXAMPLITUDE rxAmplitude[8];     /* 4-bit codes */
    uint8_t rxPreCursor[8];         /* 4-bit codes */
    uint8_t rxPostCursor[8];        /* 4-bit codes */
} TransceiverConfigurationSettings;

/* Module memory, one 16-bit value a module byte (the byte in the low 8 bits), at
 * address, address + 1, ... of the bank and page. A read takes at most 512 values. */

/* Reads count values (1 to 512) into values; a count of 0 is refused (1) with nothing sent. */
BERTDRIVE_API int qxtxvr_sequentialRead(qxbertmgr_instance* instance, uint16_t page, uint16_t address,
                                        uint16_t count, uint16_t* values, uint16_t bank);
/* Writes count values, each byte in exchanges of its own: a failure part-way leaves the bytes
 * before it written. A count of 0 writes no byte but still sends the selection (bank, page,
 * address and the count) and answers 0 once the instrument takes it, where a read of 0
 * values is refused. */
BERTDRIVE_API int qxtxvr_sequentialWrite(qxbertmgr_instance* instance, uint16_t page, uint16_t address,
                                         uint16_t count, uint16_t* values, uint16_t bank);

/* The lane controls of upper page 10h (bank 0): each reads the control byte, changes lane's
 * bit, or its 4-bit code (the low 4 bits of value), and writes the byte back. */

/* Disables (on) or enables lane's transmitter output. */
BERTDRIVE_API int qxtxvr_setTxOutputDisable(qxbertmgr_instance* instance, int lane, bool on);
/* Sets or clears lane's data-path de-initialisation. */
BERTDRIVE_API int qxtxvr_setTxDataPathDeInit(qxbertmgr_instance* instance, int lane, bool on);
/* Forces lane's transmitter squelch on or off. */
BERTDRIVE_API int qxtxvr_setTxForceSquelch(qxbertmgr_instance* instance, int lane, bool on);
/* Disables (on) or enables lane's transmitter squelch. */
BERTDRIVE_API int qxtxvr_setTxSquelchDisable(qxbertmgr_instance* instance, int lane, bool on);
/* Flips lane's transmitter polarity (on) or not. */
BERTDRIVE_API int qxtxvr_setTxPolarityFlip(qxbertmgr_instance* instance, int lane, bool on);
/* Sets lane's transmitter input equalisation code. */
BERTDRIVE_API int qxtxvr_setTxInputEqualization(qxbertmgr_instance* instance, int lane, int value);
/* *record receives every lane control, read in one transfer. */
BERTDRIVE_API int qxtxvr_getActiveConfig(qxbertmgr_instance* instance, TransceiverConfigurationSettings* record);
/* Flips lane's receiver polarity (on) or not. */
BERTDRIVE_API int qxtxvr_setRxPolarityFlip(qxbertmgr_instance* instance, int lane, bool on);
/* Disables (on) or enables lane's receiver squelch. */
BERTDRIVE_API int qxtxvr_setRxSquelchDisable(qxbertmgr_instance* instance, int lane, bool on);
/* Disables (on) or enables lane's receiver output. */
BERTDRIVE_API int qxtxvr_setRxOutputDisable(qxbertmgr_instance* instance, int lane, bool on);
/* Sets lane's receiver pre-cursor code. */
BERTDRIVE_API int qxtxvr_setRxPreCursor(qxbertmgr_instance* instance, int lane, int value);
/* Sets lane's receiver post-cursor code. */
BERTDRIVE_API int qxtxvr_setRxPostCursor(qxbertmgr_instance* instance, int lane, int value);
/* Sets lane's receiver output amplitude code. */
BERTDRIVE_API int qxtxvr_setRxAmplitude(qxbertmgr_instance* instance, int lane, RXAMPLITUDE value);
/* Reads pageCount whole pages of bank 0, pages[k] into values[128 k] on; values must have
 * room for 128 values a page and is written only once every page was read. */
BERTDRIVE_API int qxtxvr_getMSAValues(qxbertmgr_instance* instance, TRANSCEIVERPAGE* pages, uint16_t* values,
                                      uint8_t pageCount);
/* Drives one of the module's hardware control pins high (on) or low. */
BERTDRIVE_API int qxbertmgr_setControlPin(qxbertmgr_instance* instance, HWSIGNALCNTRL pin, bool on);
/* Switches the adapter's external mode on or off. */
BERTDRIVE_API int qxbertmgr_setExternalAdapterMode(qxbertmgr_instance* instance, bool on);
/* Reads the adapter type into *type; needs a connected instance of any board, not a module
 * object. */
BERTDRIVE_API int qxbertmgr_detectAdapter(qxbertmgr_instance* instance, ADAPTERTYPE* type);

/* ---- Monitors, histograms and FEC links ------------------------------------
 * The monitors are named by MonitorFlags (below). A read yields per flag the values its
 * comment gives, one per channel meaning one for each of the board's 4 or 8 channels;
 * values must have room for them all (301 for every flag on eight channels). Each exchange
 * holds the instance lock; none of these is refused during a capture, not even the chip reset
 * of qxbertmgr_configureFECLinks. */

/* The instrument's monitors, one bit each, as the monitor-enable mask (16 bits) and the mask
 * of qxbertmgr_multiReadMonitor hold them; each flag's comment says what a read yields. The
 * library knows the meaning of LOS and FEC_LINK only: which signals the three LOS bits watch,
 * and what the other monitors measure and in which unit, the instrument defines; the library
 * hands their bytes (as values of 0-255) and 16-bit words on as read. */
typedef enum MonitorFlags BERTDRIVE_ENUM32 {
    MONITORFLAGS_LOS = 1,       /* 3 loss-of-signal bits, bit 0 of three bytes */
    MONITORFLAGS_2 = 2,         /* one byte per channel */
    MONITORFLAGS_4 = 4,         /* one byte per channel */
    MONITORFLAGS_8 = 8,         /* one byte per channel */
    MONITORFLAGS_FEC_LINK = 16, /* one byte per lane, non-zero once its FEC link is up */
    MONITORFLAGS_32 = 32,       /* one 16-bit value per channel */
    MONITORFLAGS_64 = 64,       /* one 16-bit value per channel */
    MONITORFLAGS_128 = 128,     /* one 16-bit value per channel */
    MONITORFLAGS_256 = 256,     /* one 16-bit value per channel */
    MONITORFLAGS_512 = 512,     /* sixteen 16-bit values per channel, channel after channel */
    MONITORFLAGS_1024 = 1024,   /* no register: its read fails, a multi-read skips it */
    MONITORFLAGS_2048 = 2048,   /* 26 16-bit values */
    MONITORFLAGS_4096 = 4096    /* 80 16-bit values */
} MonitorFlags;

/* Reads one monitor (a MonitorFlags value) into values; any other value fails with nothing
 * sent. On failure values may hold part of the values. */
BERTDRIVE_API int qxbertmgr_singleReadMonitor(qxbertmgr_instance* instance, int32_t flag, uint16_t* values);
/* Reads every flag of mask in one exchange; the values follow each other flag by flag. On
 * failure values may hold part of them. Bits of no known flag, 1024 among them, are skipped: a
 * mask with none of the others sends a request of no blocks and answers 0 once the instrument
 * answers it, values untouched. */
BERTDRIVE_API int qxbertmgr_multiReadMonitor(qxbertmgr_instance* instance, int mask, uint16_t* values);
/* *los receives the three loss-of-signal bits. */
BERTDRIVE_API int qxbertmgr_readLOS(qxbertmgr_instance* instance, uint16_t* los);
/* Switches the bits of flag in the instrument's enable mask (read, changed, written back).
 * Any value is taken as a mask of its low 16 bits: 3 switches flags 1 and 2, and 1024, which
 * has no register, and bits that no flag has are switched as well. A value holding flag 64
 * needs bit 0 of option word 1 and an initialised instance; one holding flag 512 needs a
 * non-zero option word 11. */
BERTDRIVE_API int qxbertmgr_enableMonitorFlag(qxbertmgr_instance* instance, int flag, bool on);
/* Writes the whole enable mask, with the conditions of qxbertmgr_enableMonitorFlag for flags
 * 64 and 512 when mask holds them. */
BERTDRIVE_API int qxbertmgr_enableMonitor(qxbertmgr_instance* instance, int mask);
/* Freezes the symbol-error histograms of the selected channels (0: every channel); each
 * must be allowed by option word 10 as the device last read it (at initialisation, or by an
 * earlier call that read the option words, qxbertmgr_readFWOptions among them; on a board
 * the library knows, the open's read only chooses the model). Nothing is read here: until a
 * read every selection is refused. *mask receives the channels frozen. */
BERTDRIVE_API int qxbertmgr_captureHistogramData(qxbertmgr_instance* instance, uint16_t selection, uint16_t* mask);
/* Reads the frozen bins of one channel's region into bins: the board's channels only, 160
 * values; on the QX7160EN 256 values (the channel's region, then the first 96 bins of region
 * channel + 8). */
BERTDRIVE_API int qxbertmgr_readHistogramData(qxbertmgr_instance* instance, int channel, uint32_t* bins);
/* Freezes, waits 300 ms and reads every frozen channel i into bytes 1024 i of buffer
 * (16 slots of 1024 bytes, the bins as uint32_t); other slots are left alone. Stops at
 * the first region that cannot be read; the slots read until then stay filled. */
BERTDRIVE_API int qxbertmgr_getHistogramData(qxbertmgr_instance* instance, uint16_t selection, uint8_t* buffer);
/* Writes the FEC lane mask; with noReset that is all. Otherwise it also resets the chip and
 * re-applies the configuration, and when that succeeded waits 1.5 to 3.5 s for the links of
 * lanes 0-7 in the mask, with the lock free; a configuration that failed returns at once. A
 * poll of the links that fails (no reply within its exchange's time-out, the connection lost,
 * or the poll cancelled by a call that ends a capture or the link) ends the wait at once. The
 * status is that of the configuration, whether the links came up or not, and whether or not
 * a poll failed (monitor flag 16 tells). commit is not used. Taken during a capture: without
 * noReset the chip reset and the whole re-apply go out inside the running capture and disturb
 * it. */
BERTDRIVE_API int qxbertmgr_configureFECLinks(qxbertmgr_instance* instance, uint16_t laneMask, bool noReset,
                                              bool commit);

/* ---- Transmit emulation and optimisation ---------------------------------
 * The tap functions need the configuration read back (see Instances), with the FFE taps
 * mode; taps receives seven
 * values in per-mille of the sum of their magnitudes, only on success. The taps are one
 * symbol apart: the symbol rate is half the line rate in PAM4 (two bits a symbol) and the
 * line rate itself in the other eye modes, so 53.125 Gb/s PAM4 and 26.5625 Gb/s NRZ give the
 * same taps. They hold the instance only to read the taps mode, eye mode and line rate, and
 * compute on the host: nothing is sent. */

/* Taps that imitate a channel whose loss in dB grows linearly with frequency and reaches
 * lossDb (finite) at the Nyquist frequency, half the symbol rate: a quarter of the line rate
 * in PAM4, half of it in the other eye modes (13.28 GHz at 53.125 Gb/s PAM4). */
BERTDRIVE_API int qxbertmgr_getTxEmulationTapsFromLossAtNyquist(qxbertmgr_instance* instance, int* taps,
                                                                double lossDb);
/* Taps that imitate the channel of S21 in a two-port Touchstone file, fitted below the
 * Nyquist frequency (half the symbol rate, as above). path must name a regular file of at
 * most 200 000 network data lines and 200 000 noise data lines, counted apart (400 000 in
 * all), and no line longer than 4096 bytes before its line feed, a carriage return counted;
 * a FIFO, device or directory, a longer line or more lines is refused (1) without waiting on
 * the path, and the file is read in pieces, never held whole. */
BERTDRIVE_API int qxbertmgr_getTxEmulationTapsFromSParams(qxbertmgr_instance* instance, int* taps,
                                                         const char* path);
/* Rewrites taps[0..6] of the sixteen with the strongest seven-tap window scaled to 1000
 * (all zero when every tap is 0); taps[7..15] are left. Computed on the host under the lock,
 * nothing sent: 0 whenever the instance has a device (see Instances: also after
 * qxbertmgr_closeConnection, before initialisation and whatever the board) and taps is not
 * null, else 1. */
BERTDRIVE_API int qxbertmgr_SetTXOptimization(qxbertmgr_instance* instance, int16_t* taps);

/* ---- Jitter injection -------------------------------------------------
 * PM and FM jitter of the Tarsa board (identifier 6311). Unlike the other qxbertmgr_
 * functions these return 1 for success and 0 for failure (also for a null instance, a
 * missing device or any other board). Each of the four switches (PM, PM random jitter, FM,
 * FM random jitter) writes the clock source too, then its own switch: switching one on
 * writes source 0; switching one off writes back the source of the library's copy (as
 * qxbertmgr_setClockSource or qxbertmgr_setActiveConfig set it, or read back at
 * initialisation; never one whose setter failed before the copy took it), whatever the other
 * three are: switching PM random jitter off while PM jitter stays on
 * leaves the instrument at that source, not at 0. The clockSource of the configuration keeps
 * its source throughout. Values are the instrument's own units. The commit flags
 * are ignored; none is refused during a capture, so a switch writes the clock source under a
 * running capture too. */

/* Switches phase-modulation jitter on or off. */
BERTDRIVE_API int qxbertmgr_EnablePM(qxbertmgr_instance* instance, bool on, bool commit);
/* Sets the PM amplitude. */
BERTDRIVE_API int qxbertmgr_SetPMamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit);
/* Sets the PM frequency; the instrument takes the low 32 bits, while the library's copy
 * (pmFrequency of qxbertmgr_getActiveConfig) keeps all 64 until a read-back brings the 32. */
BERTDRIVE_API int qxbertmgr_SetPMfrequency(qxbertmgr_instance* instance, uint64_t value, bool commit);
/* Switches the PM random jitter on or off. */
BERTDRIVE_API int qxbertmgr_EnablePMRJ(qxbertmgr_instance* instance, bool on, bool commit);
/* Sets the PM random-jitter amplitude. */
BERTDRIVE_API int qxbertmgr_SetPMRJamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit);
/* Sets the PM phase shift. */
BERTDRIVE_API int qxbertmgr_SetPMPhaseShift(qxbertmgr_instance* instance, uint16_t value, bool commit);
/* Sets the PM PRBS amplitude. */
BERTDRIVE_API int qxbertmgr_SetPMPRBBSamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit);
/* Sets the PM data swing. */
BERTDRIVE_API int qxbertmgr_SetPMdataSwing(qxbertmgr_instance* instance, uint16_t value, bool commit);
/* Sets the PM data pattern. */
BERTDRIVE_API int qxbertmgr_SetPMdataPattern(qxbertmgr_instance* instance, uint16_t value, bool commit);
/* Switches frequency-modulation jitter on or off. */
BERTDRIVE_API int qxbertmgr_EnableFM(qxbertmgr_instance* instance, bool on, bool commit);
/* Sets the FM amplitude. */
BERTDRIVE_API int qxbertmgr_SetFMamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit);
/* Sets the FM frequency; the instrument takes the low 16 bits, and so does the library's
 * copy (fmFrequency). */
BERTDRIVE_API int qxbertmgr_SetFMfrequency(qxbertmgr_instance* instance, uint64_t value, bool commit);
/* Switches the FM random jitter on or off. */
BERTDRIVE_API int qxbertmgr_EnableFMRJ(qxbertmgr_instance* instance, bool on, bool commit);
/* Sets the FM random-jitter amplitude. */
BERTDRIVE_API int qxbertmgr_SetFMRJamplitude(qxbertmgr_instance* instance, uint16_t value, bool commit);
/* Sets the FM shift. */
BERTDRIVE_API int qxbertmgr_SetFMPhaseShift(qxbertmgr_instance* instance, uint16_t value, bool commit);

/* ---- Capture ----------------------------------------------------------
 * A capture runs in one thread per instance (qxbertmgr_startBER). Every 200 ms the thread
 * takes the instance lock, drains the instrument's measurement frames, adds each frame to the
 * running totals, queues records for qxbertmgr_getAvailableBERData and releases the lock:
 * with keepAll one a frame, kept until collected; without it each cycle leaves queued only its
 * own first record, none when it drained no frame (see qxbertmgr_startBER). It ends on
 * qxbertmgr_stopBER, when a read fails, and when
 * the instrument goes silent or the connection closes (within about 3 s); then it tells the
 * instrument to stop, and records not collected by then are dropped. */

/* Symbol-error histogram of one channel or link, 376 bytes; binCount entries are used (15
 * in every record the library makes): bins of this frame, binTotals their sums over the
 * capture's locked frames. What each bin counts the instrument defines. */
typedef struct SymbolErrorHistogramRecord {
    int32_t binCount;
    uint32_t bins[31];
    uint64_t binTotals[31];
} SymbolErrorHistogramRecord;

/* Bit-error counts per channel, for the channels flagged in channelPresent. counterA,
 * counterB and bitErrors count this frame; bitCount, reportedBits and the total fields count
 * the whole capture so far (locked frames only), and so does elapsedTime (every frame).
 * elapsedTime (ms) grows by a frame's counted symbols over the symbol rate (half the line
 * rate in PAM4, the line rate otherwise), or by 100 ms for a frame without lock. ber is this
 * frame's ratio of bit errors to bits, totalBer the capture's; a channel without lock reports
 * ber and totalBer 1.0 (0.5 in PAM4) and ratios 1.0. In PAM4 the instrument counts symbols of
 * two bits each: bitCount counts symbols, reportedBits twice as many (the bits), and ber and
 * totalBer are per bit, half the per-symbol ratio. With FEC off, bitErrors in NRZ is half the
 * instrument's count, but on board 6311; with FEC on (the extended FEC engine's records) it
 * is the instrument's count in either eye mode.
 * Eye modes 2 and 3 (as the library's copy holds them) are neither PAM4 nor NRZ here:
 * elapsedTime grows at the line rate, reportedBits is bitCount, ber and totalBer are bit
 * errors over bitCount (1.0 without lock), and bitErrors is the instrument's count, never
 * halved. Where the instrument runs PAM4 (mode 2, and mode 3 after
 * qxbertmgr_setActiveConfig), bitCount and reportedBits are thus the symbol count, ber and
 * totalBer per symbol, and elapsedTime half the time the symbols took; where it runs NRZ
 * (mode 3 set by qxbertmgr_setEyeMode), bitErrors is twice what NRZ reports but on board
 * 6311. */
typedef struct BERDataBERPart {
    bool valid;
    bool channelPresent[8];
    bool locked[8];
    double elapsedTime[8];
    uint64_t bitCount[8];
    uint32_t counterA[8]; /* auxiliary counters A and B: what they count the instrument defines */
    uint32_t counterB[8];
    uint64_t bitErrors[8];
    uint64_t totalCounterA[8];
    double ratioA[8];
    double totalRatioA[8];
    uint64_t totalCounterB[8];
    double ratioB[8];
    double totalRatioB[8];
    uint64_t totalBitErrors[8];
    double ber[8];
    double totalBer[8];
    uint64_t reportedBits[8];
} BERDataBERPart;

/* FEC decoder counts per channel (FEC modes up to 26): this frame's and the capture's, with
 * the symbol-error histogram. bitCount and reportedBits count this frame only, unlike the
 * bit-error part's; elapsedTime counts the whole capture so far. A frame counts the codewords
 * of the whole link; bitCount is one lane's bits of it (codewordCount times the mode's
 * codeword bits, over the lanes of a link), elapsedTime (ms) grows by bitCount over the line
 * rate or by 100 ms for a frame without lock, and reportedBits is bitCount in either eye
 * mode; nothing is halved. countYBits is countY times the mode's codeword bits, at most
 * 4294967295 (totalCountYBits sums the whole products). In a mode whose codeword size the
 * library does not know (one without RS or CW in its name: 2, 20-26 and the unnamed ones),
 * these figures count codewords: bitCount is codewordCount, countYBits is countY, and
 * elapsedTime grows by codewordCount over the line rate.
 * Up to mode 26 the per-lane FEC engine sends one entry a group of four lanes (0: lanes 0-3,
 * 1: lanes 4-7) with the figures of the group's first link: where a link spans fewer lanes
 * (the D boards' modes 20-22, 24 and 26, whose links take one or two lanes), the group's
 * other links are not delivered. The extended FEC engine delivers every link, in the
 * extended part. */
typedef struct BERDataFECPart {
    bool valid;
    bool channelPresent[8];
    bool locked[8];
    double elapsedTime[8];
    uint64_t bitCount[8];
    uint64_t reserved[4]; /* never written */
    uint32_t fecCounter1[8]; /* FEC counters 1-4: what they count the instrument defines */
    uint32_t fecCounter2[8];
    uint64_t fecCounter3[8];
    uint32_t fecCounter4[8];
    uint32_t countYBits[8]; /* countY x the codeword bits of the FEC mode (above) */
    double fecValue1[8];    /* measured values 1-3: what they measure the instrument defines */
    double fecValue2[8];
    double fecValue3[8];
    uint32_t countX[8];        /* codeword counters X and Y: which codewords they count the */
    uint32_t countY[8];        /* instrument defines */
    uint32_t codewordCount[8]; /* codewords of this frame */
    double ratioX[8];          /* X per codeword: countX / codewordCount */
    uint64_t totalFecCounter1[8];
    uint64_t totalFecCounter2[8];
    uint64_t totalFecCounter3[8];
    uint64_t totalFecCounter4[8];
    uint64_t totalCountYBits[8];
    double meanFecValue1[8]; /* means of fecValue1-3 over the capture's locked frames */
    double meanFecValue2[8];
    double meanFecValue3[8];
    uint64_t totalCountX[8];
    uint64_t totalCountY[8];
    uint64_t totalCodewordCount[8];
    double totalRatioX[8];
    SymbolErrorHistogramRecord histogram[8];
    uint64_t reportedBits[8];
} BERDataFECPart;

/* FEC link counts carried with the bit-error records on the boards with the extended FEC
 * engine (option word 23 is 2), by link position. */
typedef struct BERDataExtendedPart {
    bool valid;
    bool linkPresent[8];
    bool linkLocked[8];
    uint32_t linkCounter1[8]; /* link counters 1-3: what they count the instrument defines */
    uint32_t linkCounter2[8]; /* doubled by the library in FEC mode 25 */
    uint32_t linkCounter3[8];
    uint64_t totalLinkCounter1[8];
    uint64_t totalLinkCounter2[8];
    uint64_t totalLinkCounter3[8];
    SymbolErrorHistogramRecord histogram[8];
} BERDataExtendedPart;

/* Per-lane FEC counts (FEC modes 40-51), by link position; bitCount, elapsedTime and
 * reportedBits as in the FEC part: bitCount and reportedBits count this frame, elapsedTime
 * the whole capture so far. */
typedef struct BERDataKaloPart {
    bool valid;
    bool linkPresent[8];
    bool locked[8];
    double elapsedTime[8];
    uint64_t bitCount[8];
    uint32_t countYBits[8]; /* these five as in the FEC part */
    uint32_t countX[8];
    uint32_t countY[8];
    uint32_t codewordCount[8];
    double ratioX[8];
    uint64_t totalCountX[8];
    uint64_t totalCountY[8];
    uint64_t totalCodewordCount[8];
    double totalRatioX[8];
    SymbolErrorHistogramRecord histogram[8];
    uint64_t reportedBits[8];
} BERDataKaloPart;

/* One measurement frame, 12480 bytes. The four valid flags are always written; of a valid
 * part, its presence flags and the fields of the channels or links they flag (of a histogram,
 * binCount and the bins in use); every other byte keeps what the host put there. bitCount
 * and reportedBits count the whole capture so far in the bit-error part and this frame only
 * in the FEC and per-lane FEC parts; elapsedTime counts the whole capture in every part. On
 * a board whose option word 23 has bit 0 clear and is not 2, the FEC and per-lane FEC parts
 * are not accumulated: their elapsedTime, totals, means and bin totals stay 0. */
typedef struct BERDataRecord {
    BERDataBERPart ber;
    BERDataFECPart fec;
    BERDataExtendedPart extended;
    BERDataKaloPart kalo;
} BERDataRecord;

/* Starts the capture thread on the channels of mask (a bit a channel), after stopping a
 * running capture and waiting for its thread; other threads may end or restart the capture
 * meanwhile (of two qxbertmgr_startBER at once, the later ends the capture of the earlier).
 * The thread reads the configuration and options, tells the instrument the channels (while
 * FEC is on only boards with the extended FEC engine take them) and starts the capture. Until
 * the configuration was read back (see Instances; reading the board information is not
 * enough) the thread sends nothing and ends at once, and no capture runs. Without keepAll
 * only the first record of the latest cycle is kept; with it every record is kept until
 * collected, however many: about 12 kB each, so an instrument that sends ten frames a second
 * (as the project's simulator does) fills about 0.4 GB an hour that nobody collects. Returns
 * 0 at once, before the capture started; 1 for a null instance, and when no thread can be
 * created (at the system's thread limit): then no capture runs, a capture that was running has
 * been ended as above, nothing else was sent, and a later qxbertmgr_startBER starts one once
 * threads can be made. */
BERTDRIVE_API int qxbertmgr_startBER(qxbertmgr_instance* instance, uint16_t mask, bool keepAll);
/* Ends the capture: tells the instrument to stop (or, once a capture call has been made on the
 * instance, waits for another thread's stop under way), drops the records not yet taken, and
 * returns 0 once the instrument has confirmed the stop: any reply to it counts, its bytes are
 * not examined. Once qxbertmgr_startBER or qxbertmgr_startBERCaptureLoop has been called on
 * the instance (also a call that was refused or could not start its thread), it waits at most
 * 0.5 s for the instrument, about 1 s in all on a silent one (see How long a call may block);
 * before that first call it is an ordinary stream write that waits up to 100 s for the
 * instrument's acknowledgement, and stops made at once each send their own.
 * In detail: once it returns the capture thread ends, also when it had not started the
 * capture yet, and the stopped run takes no further step on the instance: it sends nothing
 * more, cancels no other call's exchange, queues no record and ends no capture started after
 * the stop. Once so bounded (whether the capture runs, ended by itself or was stopped), it
 * waits for another call's exchange only while the instrument answers it (see The instance
 * lock); when the instrument does not confirm the stop it returns 1 and a running capture
 * ends all the same. Then, called while another thread's stop is under way, it sends no stop
 * of its own, waits for that one and returns its status.
 * A stop that waits for the lock behind a qxbertmgr_closeConnection that had no stop to send
 * meets the closed link: it returns 1 with nothing sent.
 * qxbertmgr_destroyInstance, qxbertmgr_closeConnection, qxbertmgr_openConnection and a new
 * qxbertmgr_startBER end a running capture the same way, but send no stop when a stop has
 * gone out whole after the capture's start (the run's own as the capture ended by itself, or
 * one that returned), whether or not the instrument confirmed it, nor when the capture thread
 * had not yet gone on to send the instrument the start; a start that went out with no stop
 * after it always gets one, unless the link is gone. */
BERTDRIVE_API int qxbertmgr_stopBER(qxbertmgr_instance* instance);
/* out must have room for 1024 records; *count receives the number delivered, oldest first,
 * and the records are converted as described above, each in the eye mode and with the FEC
 * link positions of the capture that took it, also when another thread has restarted the
 * capture in other settings since (or during the call). 5 when no capture runs: also for a
 * null or unconnected instance, after qxbertmgr_closeConnection, and once qxbertmgr_stopBER
 * has returned. A capture runs from the return of qxbertmgr_startBER until it is stopped or
 * ends by itself, and while its thread is still starting it delivers 0 records; a capture
 * that qxbertmgr_startBERCaptureLoop runs is delivered the same way;
 * while it runs, a null out or count gets 1 with nothing taken. A count that is not null is
 * written whatever the status: 0 unless records were delivered. It takes no instance lock,
 * so it waits for no exchange, the capture thread's or another call's. */
BERTDRIVE_API int qxbertmgr_getAvailableBERData(qxbertmgr_instance* instance, BERDataRecord* out, int* count);
/* The capture thread's body, run in the caller's thread: it captures as the thread of
 * qxbertmgr_startBER does and returns only when the capture ends, blocking all that time: 0
 * when a stop ended a capture that had started, 1 when the capture failed or never started.
 * The capture counts as never started when its start failed: a configuration not read back
 * (see Instances), with nothing sent; a configuration or option read that failed; or the write
 * of the channels or of the start getting no acknowledgement within the run's 1.5 s, or the
 * connection lost. Any reply acknowledges, its bytes unexamined: an instrument refuses a
 * start only by not answering it. Nor does it start when a stop made after this call began
 * came before the start (a stop that returned before this call does not end it). */
BERTDRIVE_API int qxbertmgr_startBERCaptureLoop(qxbertmgr_instance* instance, uint16_t mask, bool keepAll);

#ifdef __cplusplus
}
#endif

#endif /* BERTDRIVE_H */

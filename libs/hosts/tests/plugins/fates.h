/* What a test module's entry does in its init when VELMORA_CLAP_INIT_FATE
   says: the ways a module may hang, end the process it is loaded in, or leave
   processes behind. Included by the broken modules, and by the test plug-ins
   built with VELMORA_TEST_FATES, whose init then goes on and makes working
   plug-ins. */
#ifndef VELMORA_TEST_FATES_H
#define VELMORA_TEST_FATES_H

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Starts a process that waits forever and returns once it has written
   "pid pgid sid" to the file named by VELMORA_CLAP_FORK_LOG. As a daemon it
   first leaves the session and its parent (setsid, then a second fork); an
   "exec" daemon then becomes /bin/sleep with an empty environment, a "deaf"
   one ignores SIGTERM, a "brief" one ends by itself 300 ms later. */
static void leave_process(int as_daemon, const char* fate) {
    int ready[2];
    if (pipe(ready) != 0)
        return;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        if (as_daemon) {
            setsid();
            if (fork() != 0)
                _exit(0);
        }
        const char* path = getenv("VELMORA_CLAP_FORK_LOG");
        FILE* f = path ? fopen(path, "a") : NULL;
        if (f) {
            fprintf(f, "%d %d %d\n", (int)getpid(), (int)getpgid(0), (int)getsid(0));
            fclose(f);
        }
        if (strstr(fate, "-deaf"))
            signal(SIGTERM, SIG_IGN);
        if (write(ready[1], "x", 1) != 1)
            _exit(1);
        close(ready[1]);
        if (strstr(fate, "-exec")) {
            char* const argv[] = {(char*)"sleep", (char*)"3600", NULL};
            char* const envp[] = {NULL};
            execve("/bin/sleep", argv, envp);
        }
        if (strstr(fate, "-brief")) {
            const struct timespec brief = {0, 300000000};
            nanosleep(&brief, NULL);
            _exit(0);
        }
        for (;;)
            pause();
    }
    close(ready[1]);
    char c;
    if (child > 0 && read(ready[0], &c, 1) == 1 && as_daemon)
        waitpid(child, NULL, 0); /* the first fork ends at once */
    close(ready[0]);
}

static void pause_ms(long ms) {
    const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* Waits for a child of its own that ends at once with status 7, `ms` after
   starting it, as "waitpid" (a blocking wait), "pclose" (of a popen) or
   "poll" (waitpid with WNOHANG every 250 ms) says, and appends "how ms
   result" to the file named by VELMORA_CLAP_WAIT_LOG: the exit status, or
   the error as a negative number ("-10": ECHILD), or "none" when the poll
   gave up after 20 seconds. */
static void wait_for_own_child(const char* how, long ms) {
    long result = -1;
    if (strcmp(how, "pclose") == 0) {
        FILE* p = popen("exit 7", "r");
        pause_ms(ms);
        const int status = p ? pclose(p) : -1;
        result = status == -1 ? -errno : WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
    } else {
        const pid_t child = fork();
        if (child == 0)
            _exit(7);
        pause_ms(ms);
        int status = 0;
        pid_t got = 0;
        if (strcmp(how, "poll") == 0) {
            for (int tries = 0; tries < 80 && (got = waitpid(child, &status, WNOHANG)) == 0; ++tries)
                pause_ms(250);
        } else {
            while ((got = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
            }
        }
        result = got == child ? (WIFEXITED(status) ? WEXITSTATUS(status) : 1000) : got == 0 ? -1000 : -errno;
    }
    const char* path = getenv("VELMORA_CLAP_WAIT_LOG");
    FILE* f = path ? fopen(path, "a") : NULL;
    if (f) {
        if (result == -1000)
            fprintf(f, "%s %ld none\n", how, ms);
        else
            fprintf(f, "%s %ld %ld\n", how, ms, result);
        fclose(f);
    }
}

/* While the file named by VELMORA_CLAP_HOLD exists as a module's entry
   initialises, it makes NAME.scanning beside it and waits (at most a minute)
   until the file has gone: a scan held open for as long as a test needs. */
static void hold_while_asked(void) {
    const char* hold = getenv("VELMORA_CLAP_HOLD");
    if (!hold || access(hold, F_OK) != 0)
        return;
    char scanning[4096];
    snprintf(scanning, sizeof scanning, "%s.scanning", hold);
    FILE* f = fopen(scanning, "w");
    if (f)
        fclose(f);
    for (int tries = 0; tries < 6000 && access(hold, F_OK) == 0; ++tries)
        pause_ms(10);
}

/* VELMORA_CLAP_INIT_FATE ends the process in the entry's init as a faulty
   module does: "hang", "exit" (status 3), "kill" (SIGKILL) or "quiet"
   (status 0, before the host has had any answer); or leaves a process behind
   (leave_process) and then goes on ("fork", "daemon"), dies of SIGSEGV
   ("fork-crash", past any handler; "daemon-crash", through the handler the
   process has), exits with status 3 ("fork-exit", "daemon-exit") or hangs
   ("fork-hang", "daemon-hang"). "daemon-exec-kill" and "daemon-exec-exit"
   leave an exec daemon, then die of SIGKILL or exit with status 3;
   "daemon-deaf-hang" leaves a deaf daemon and hangs; "block-hang" blocks
   every signal it can and hangs; "kill-scan" kills the process that started
   the one it is loaded in, then hangs ("daemon-kill-scan" leaves a daemon
   first); "wait-HOW-MS" waits for a child of its
   own (wait_for_own_child). Before any fate it holds while asked
   (hold_while_asked). */
static void meet_fate(void) {
    hold_while_asked();
    const char* fate = getenv("VELMORA_CLAP_INIT_FATE");
    if (!fate)
        return;
    if (strncmp(fate, "wait-", 5) == 0) {
        char how[16] = "";
        long ms = 0;
        if (sscanf(fate + 5, "%15[a-z]-%ld", how, &ms) == 2)
            wait_for_own_child(how, ms);
        return;
    }
    const int daemon = strncmp(fate, "daemon", 6) == 0;
    if (strncmp(fate, "fork", 4) == 0 || daemon)
        leave_process(daemon, fate);
    if (strcmp(fate, "block-hang") == 0) {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, NULL);
    }
    if (strcmp(fate, "kill-scan") == 0 || strcmp(fate, "daemon-kill-scan") == 0)
        kill(getppid(), SIGKILL);
    if (strcmp(fate, "hang") == 0 || strcmp(fate, "kill-scan") == 0 ||
        strcmp(fate, "daemon-kill-scan") == 0 || strcmp(fate, "fork-hang") == 0 ||
        strcmp(fate, "daemon-hang") == 0 || strcmp(fate, "block-hang") == 0 ||
        strcmp(fate, "daemon-deaf-hang") == 0)
        for (;;)
            pause();
    if (strcmp(fate, "daemon-crash") == 0)
        raise(SIGSEGV);
    if (strcmp(fate, "exit") == 0 || strcmp(fate, "fork-exit") == 0 || strcmp(fate, "daemon-exit") == 0 ||
        strcmp(fate, "daemon-exec-exit") == 0)
        _exit(3);
    if (strcmp(fate, "kill") == 0 || strcmp(fate, "daemon-exec-kill") == 0)
        raise(SIGKILL);
    if (strcmp(fate, "fork-crash") == 0) {
        signal(SIGSEGV, SIG_DFL); /* past any handler a sanitizer installed */
        raise(SIGSEGV);
    }
    if (strcmp(fate, "quiet") == 0)
        _exit(0);
}

/* Once NAME.scanning beside the file VELMORA_CLAP_HOLD names exists (a scan
   is held open), starts a helper of its own that waits forever. */
static void* start_helper_in_scan(void* fate) {
    const char* hold = getenv("VELMORA_CLAP_HOLD");
    char scanning[4096];
    snprintf(scanning, sizeof scanning, "%s.scanning", hold ? hold : "");
    for (int tries = 0; tries < 6000 && access(scanning, F_OK) != 0; ++tries)
        pause_ms(10);
    leave_process(0, (const char*)fate);
    return NULL;
}

/* Starts a helper that ends at once and appends "helper PID" to the file
   VELMORA_CLAP_WAIT_LOG names; 1.5 s later signals that pid (SIGTERM), as a
   module ending a helper it takes to be still running does, then waits for
   it and appends "waited STATUS" (or the error, negative). */
static void signal_ended_helper(void) {
    const char* path = getenv("VELMORA_CLAP_WAIT_LOG");
    const pid_t helper = fork();
    if (helper == 0)
        _exit(0);
    FILE* f = path ? fopen(path, "a") : NULL;
    if (f) {
        fprintf(f, "helper %d\n", (int)helper);
        fclose(f);
    }
    pause_ms(1500);
    kill(helper, SIGTERM);
    int status = 0;
    const pid_t got = waitpid(helper, &status, 0);
    f = path ? fopen(path, "a") : NULL;
    if (f) {
        fprintf(f, "waited %d\n", got == helper ? (WIFEXITED(status) ? WEXITSTATUS(status) : 1000) : -errno);
        fclose(f);
    }
}

/* Starts a helper that waits forever (leave_process) every 0.5 ms, until the
   process ends. */
static void* keep_forking(void* fate) {
    for (;;) {
        leave_process(0, (const char*)fate);
        const struct timespec half = {0, 500000};
        nanosleep(&half, NULL);
    }
    return NULL;
}

/* VELMORA_CLAP_ACTIVATE_FATE "daemon-brief" leaves a brief daemon at every
   activate of a plug-in, as a module that starts a short-lived helper each
   time it is put to work; "daemon-crash" and "daemon-kill" leave a daemon
   and then die of SIGSEGV (past any handler) or SIGKILL; "helper-in-scan",
   at the first activate, starts a thread that starts a helper while a scan
   is held open (start_helper_in_scan); "signal-helper", at the first
   activate, signals an ended helper (signal_ended_helper); "fork-often", at
   the first activate, starts a thread that starts helpers (keep_forking). */
static inline void meet_activate_fate(void) {
    const char* fate = getenv("VELMORA_CLAP_ACTIVATE_FATE");
    if (!fate)
        return;
    if (strcmp(fate, "daemon-brief") == 0)
        leave_process(1, fate);
    if (strcmp(fate, "daemon-crash") == 0 || strcmp(fate, "daemon-kill") == 0) {
        leave_process(1, fate);
        signal(SIGSEGV, SIG_DFL);
        raise(strcmp(fate, "daemon-crash") == 0 ? SIGSEGV : SIGKILL);
    }
    static int signalled = 0;
    if (strcmp(fate, "signal-helper") == 0 && !signalled) {
        signalled = 1;
        signal_ended_helper();
    }
    static int forking = 0;
    if (strcmp(fate, "fork-often") == 0 && !forking) {
        forking = 1;
        pthread_t thread;
        if (pthread_create(&thread, NULL, keep_forking, (void*)fate) == 0)
            pthread_detach(thread);
    }
    static int helper_started = 0;
    if (strcmp(fate, "helper-in-scan") == 0 && !helper_started) {
        helper_started = 1;
        pthread_t thread;
        if (pthread_create(&thread, NULL, start_helper_in_scan, (void*)fate) == 0)
            pthread_detach(thread);
    }
}

#endif

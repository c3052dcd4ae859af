/* What a test module's entry does in its init when VELMORA_CLAP_INIT_FATE
   says: the ways a module may hang, end the process it is loaded in, or leave
   processes behind. Included by the broken modules, and by the test plug-ins
   built with VELMORA_TEST_FATES, whose init then goes on and makes working
   plug-ins. */
#ifndef VELMORA_TEST_FATES_H
#define VELMORA_TEST_FATES_H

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
   the one it is loaded in, then hangs. */
static void meet_fate(void) {
    const char* fate = getenv("VELMORA_CLAP_INIT_FATE");
    if (!fate)
        return;
    const int daemon = strncmp(fate, "daemon", 6) == 0;
    if (strncmp(fate, "fork", 4) == 0 || daemon)
        leave_process(daemon, fate);
    if (strcmp(fate, "block-hang") == 0) {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, NULL);
    }
    if (strcmp(fate, "kill-scan") == 0)
        kill(getppid(), SIGKILL);
    if (strcmp(fate, "hang") == 0 || strcmp(fate, "kill-scan") == 0 || strcmp(fate, "fork-hang") == 0 ||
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

/* VELMORA_CLAP_ACTIVATE_FATE "daemon-brief" leaves a brief daemon at every
   activate of a plug-in, as a module that starts a short-lived helper each
   time it is put to work. */
static inline void meet_activate_fate(void) {
    const char* fate = getenv("VELMORA_CLAP_ACTIVATE_FATE");
    if (fate && strcmp(fate, "daemon-brief") == 0)
        leave_process(1, fate);
}

#endif

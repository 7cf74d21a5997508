// The front links libdbus statically, so that a hand-over maps no more than
// libc. libdbus's only calls into libsystemd serve a bus daemon started with
// sockets passed by systemd, which a client never is: none were passed.
extern "C" int sd_listen_fds(int) { return 0; }
extern "C" int sd_is_socket(int, int, int, int) { return 0; }

/* The start-up reference for `trelvik send`: a plain C program that sends one datagram and
 * says so, with nothing else to load.
 *   oneshot_udp_send ADDRESS PORT TEXT */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: oneshot_udp_send ADDRESS PORT TEXT\n");
    return 2;
  }
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)atoi(argv[2]));
  to.sin_addr.s_addr = inet_addr(argv[1]);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 1;
  const size_t size = strlen(argv[3]);
  const ssize_t sent = sendto(fd, argv[3], size, 0, (const struct sockaddr*)&to, sizeof to);
  close(fd);
  if (sent < 0) return 1;
  printf("sent %zu bytes to %s:%s\n", size, argv[1], argv[2]);
  return 0;
}

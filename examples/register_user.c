/*
 * A site's program at work: registers a user who came online at a client
 * PC, finds the user by every key, walks the table, takes the registration
 * event, reads the log record back and removes the user again.
 *
 * Exits 0 when everything came back as registered, 1 otherwise. It changes
 * the host's table, so try it under a throw-away prefix (on Linux
 * ONLINEREG_PREFIX=$(mktemp -d) ./register_user).
 */
#include <stdio.h>
#include <string.h>

#include <onlinereg.h>

static int failures = 0;

static void check(int ok, const char* what) {
  printf("%-44s %s\n", what, ok ? "ok" : "FAILED");
  if (!ok) ++failures;
}

int main(void) {
  const char* ip = "192.168.1.11";
  OnlineInfo user;
  OnlineInfo* found;
  HostMachInfo* event;
  ClientRegRecord record;
  int32_t pos;
  int walked = 0;
  int events = 0;
  int logged = 0;
  int32_t result;

  result = AddUserByQelOnly(ip, "pc-11", "Ann Lee", 3, "C-1001", "IC-11", 0, "VIP", "", 0, 0);
  printf("AddUserByQelOnly: %d\n", (int)result);
  check(result == ONLINEREG_REGISTERED, "registered");

  /* The library's own record: valid until this function's next call. */
  found = FindInfoByIP(ip);
  check(found != NULL && strcmp(found->customerName, "Ann Lee") == 0, "found by address");
  /* Into a record of our own, cleared so that every text ends with a NUL. */
  memset(&user, 0, sizeof user);
  check(FindInfoByHostName_s("PC-11.site.example", &user) && strcmp(user.ip, ip) == 0,
        "found by host name (any case, first label)");
  check(FindInfoByCustomer_s(3, "C-1001", NULL) == 1, "found by card type and number");
  check(FindInfoByCustomerName_s("ann lee", NULL) == 1, "found by customer name");
  check(FindInfoByICNo_s("IC-11", NULL) == 1, "found by IC number");
  check(IsUsed(ip, "") == 1 && GetOnlineCount() >= 1, "counted online");

  for (pos = GetFirstOnlineInfoPos(); pos != 0;) {
    memset(&user, 0, sizeof user);
    if (!GetNextOnlineInfo_s(&pos, &user)) break;
    printf("  online: %s %s %s card %d/%s\n", user.ip, user.hostName, user.customerName, (int)user.cardType,
           user.cardNo);
    if (strcmp(user.ip, ip) == 0) ++walked;
  }
  check(walked == 1, "met once in the walk");

  /* Every process of the host takes each event once; others may wait before ours. */
  while ((event = GetNewHostMachInfo()) != NULL) {
    if (strcmp(event->user.ip, ip) == 0 && event->online == ONLINEREG_EVENT_REGISTRATION) ++events;
  }
  check(events == 1, "registration event taken");

  /* Today's log, walked from its first record; ours is the last of its kind. */
  if (OpenClientRegFile(0, 0)) {
    for (pos = GetFirstClientRegPos(); pos != 0;) {
      if (!GetNextClientRegEx(&pos, &record)) break;
      if (strcmp(record.hostName, "pc-11") == 0 && record.online == ONLINEREG_EVENT_REGISTRATION &&
          strcmp(record.icNo, "IC-11") == 0) {
        logged = 1;
      }
    }
    CloseClientRegFile();
  }
  check(logged, "registration read back from today's log");

  result = DeleteUserQelOnly(ip, "pc-11", 0);
  check(result == ONLINEREG_REMOVED && FindInfoByIP_s(ip, NULL) == 0, "removed");

  printf("%s\n", failures == 0 ? "all done" : "something went wrong");
  return failures == 0 ? 0 : 1;
}

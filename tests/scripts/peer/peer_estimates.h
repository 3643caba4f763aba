// The peer's rows of one model in its estimates file: model, term,
// estimate, std.error, logLik, ...; the model and the term are quoted, and
// the model may hold commas inside its quotes.
#pragma once
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

struct PeerTerm {
  double estimate = NAN, stderr_ = NAN;
};
struct PeerRows {
  std::map<std::string, PeerTerm> terms;
  double loglik = NAN;
};

inline std::string peer_unquoted(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

inline PeerRows read_peer_rows(const std::string& path, const std::string& model) {
  PeerRows p;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t model_end = line.find("\",");
    if (model_end == std::string::npos || peer_unquoted(line.substr(0, model_end + 1)) != model) continue;
    std::stringstream rest(line.substr(model_end + 2));
    std::string term, estimate, se, ll;
    std::getline(rest, term, ',');
    std::getline(rest, estimate, ',');
    std::getline(rest, se, ',');
    std::getline(rest, ll, ',');
    p.terms[peer_unquoted(term)] = {std::stod(estimate), std::stod(se)};
    p.loglik = std::stod(ll);
  }
  return p;
}

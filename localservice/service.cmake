# vardeen-service: the local identity and analysis service.
